#pragma once
// Moving the whole game record between memory and the game file: always
// kRecordSize bytes at offset 0, called only while the record is locked.
#include "chess/play/korvalux.h"

namespace chess {

// Reads the record from offset 0 into k.position.record. Returns the count read
// (0 for an empty file) or -1 on failure; bytes not read keep their value.
long read_record(Korvalux& k);
// Writes k.position.record at offset 0. The count written is not looked at.
void write_record(Korvalux& k);

}  // namespace chess
