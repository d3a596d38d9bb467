#!/usr/bin/env python3
# Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).
# Run from anywhere: python3 fuzz/make_seeds.py
import os, struct
base=os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
def rec(white='Alice', black='', pw='Y', pb='N', turn=0, board=None):
    r=bytearray(199)
    r[0:12]=b'KORVALUXini\0'; r[12]=turn
    r[13:13+len(white)]=white.encode(); r[22:22+len(black)]=black.encode()
    r[31]=ord(pw); r[32]=ord(pb)
    b=bytearray(b' '*128)
    if board is None:
        b[0:8]=b'THBQKBHT'; b[8:16]=b'P'*8
        b[64+48:64+56]=b'P'*8; b[64+56:64+64]=b'THBQKBHT'
    else:
        b=board
    r[33:161]=b
    r[187:199]=b'KORVALUXend\0'
    return r
def kv(name, role, r, script=b'', passes=1):
    d=bytes([role | ((passes-1)<<4), len(r)])+bytes(r)+script
    open(f'{base}/fuzz_korvalux_file/{name}','wb').write(d)
ev=lambda k: bytes([1, k, 0])  # key from table
# table: 0 Esc,1 Enter,2 Space,3 Up,4 Down,5 Left,6 Right,7 q,8 t,9 h,10 b,11 y,12 n
start=rec(); 
kv('new_game_white', 0, b'', ev(0))
kv('join_black', 1, start, ev(0))
kv('watch_start', 2, rec(black='Bob', pb='Y'), b'', passes=3)
# white keyboard e2-e4: from e1 king: down? White view Up=row+1. King e1 -> e2: Up, Enter, Up Up, Space
kv('white_kbd_e2e4', 0|4, rec(pw='N', black='Bob'), ev(3)+ev(1)+ev(3)+ev(3)+ev(2), passes=2)
# mouse clicks: e2 centre: sc=4 sr=6 -> x=2*(10+120+15)=290, y=14+132+11=157 ; e4 sr=4 -> y=113
def click(x,y): return bytes([3, x*256//640, y*256//200+1])
kv('white_mouse_e2e4', 0, rec(pw='N', black='Bob'), click(290,157)+click(290,113), passes=2)
# fool's mate position, white to move (mated): restart question
b=bytearray(b' '*128)
b[0:8]=b'THBQKBHT'; b[8:16]=b'PPPPP  P'; b[16+5]=ord('P'); b[24+6]=ord('P')
b[64+48:64+56]=b'PPPP PPP'; b[64+32+4]=ord('P'); b[64+24+7]=ord('Q'); b[64+56:64+64]=b'THB KBHT'
kv('mated_restart', 0|4, rec(pw='N', black='Bob', board=b), ev(11), passes=2)
kv('not_a_record', 0, bytearray(b'hello world'*10), ev(0))
bad=rec(); bad[11]=ord('x'); kv('bad_marker', 2, bad, ev(0))
garb=rec(pw='N', black='Bob'); garb[33:161]=bytes((i*37)%256 for i in range(128)); kv('garbage_board', 0|4, garb, ev(3)+ev(1)+ev(0), passes=2)
# promotion: white pawn on row 6 col 0, kings elsewhere
b=bytearray(b' '*128); b[4]=ord('K'); b[48]=ord('P'); b[64+56+7]=ord('K')
kv('promotion', 0|4, rec(pw='N', black='Bob', board=b), ev(5)+ev(5)+ev(5)+ev(5)+ev(3)*6+ev(1)+ev(3)+ev(2)+ev(8), passes=2)
# ending block after the record (role bit 3): 12 bytes offer, fresh,
# declined, result, reason, clock lo/hi, key count, cut lo/hi, flip lo/hi.
# table: 13 Q(upper), 14 r, 15 d
def ending(offer=0, fresh=0, declined=0, result=0, reason=0, clock=0, keys=1, cut=0xffff, flip=0xffff):
    return bytes([offer, fresh, declined, result, reason, clock & 255, clock >> 8, keys, cut & 255, cut >> 8, flip & 255, flip >> 8])
def kve(name, role, r, end, script=b'', passes=1):
    d=bytes([role | 8 | ((passes-1)<<4), len(r)])+bytes(r)+end+script
    open(f'{base}/fuzz_korvalux_file/{name}','wb').write(d)
joined=rec(pw='N', black='Bob')
kve('ending_offer_accept', 0|4, joined, ending(offer=2), ev(11), passes=2)
kve('ending_resign', 0|4, joined, ending(), ev(14)+ev(11), passes=2)
kve('ending_offer', 1|4, joined, ending(), ev(15), passes=2)
kve('ending_over_restart', 1|4, joined, ending(result=1, reason=3), ev(11), passes=2)
kve('ending_repetition_due', 0|4, joined, ending(keys=7, clock=98), ev(3)+ev(1)+ev(3)+ev(2), passes=2)
kve('ending_cut_short', 0|4, joined, ending(cut=300), ev(0), passes=2)
kve('ending_flipped', 2, joined, ending(flip=40), b'', passes=2)
kve('ending_bad_values', 0|4, joined, ending(offer=7, result=9, reason=0, keys=250), ev(15), passes=2)

# mirlanto
def blk(marker=8, name=b'ann', face=b'a', row=3, col=5, lives=9, points=0, mins=0, secs=0):
    n=name.ljust(8,b'\0')[:8]
    return bytes([marker])+n+face+struct.pack('bbbbbb',row,col,lives,points,mins,secs)
def mz(name, flags, own, keys, played, file):
    open(f'{base}/fuzz_mirlanto_file/{name}','wb').write(bytes([flags,own,keys,played])+file)
mz('claim_empty4', 1, 0, 0, 0, bytes(64))
mz('claim_after_two', 1|0x10, 0, 1, 0, blk()+blk(name=b'bob',face=b'b',row=4)+bytes(32))
mz('meeting_eaten', 0, 0, 0, 15, blk(name=b'me',face=b'm',row=3,col=5,lives=0,secs=15)+blk(name=b'you',face=b'y',row=3,col=5,secs=5))
mz('meeting_eats', 4, 0, 0, 5, blk(name=b'me',face=b'm',row=3,col=5,lives=9,points=99,secs=5)+blk(name=b'you',face=b'y',row=3,col=5,secs=15))
mz('hostile', 4|0x30, 1, 0x1f, 200, blk(row=100,col=-7,face=b'\x1b',name=b'\x1b[2J\x07ab')+blk(row=-1,col=77,lives=-5,points=-100,mins=120,secs=-3)+blk()*60)
mz('short_tail', 1, 0, 2, 0, blk()+bytes(7))
mz('hour_limit', 0, 0, 0, 255, blk(mins=60))
# key parser: chunks [len][dt ms][bytes]
def ch(b, dt=0): return bytes([len(b), dt])+b
def kp(name, d): open(f'{base}/fuzz_key_parser/{name}','wb').write(d)
kp('arrows_legacy', ch(b'\x1b[A')+ch(b'\x1b[B',20)+ch(b'\x1bOC',20)+ch(b'\x1bOD',20))
kp('kitty_press_release', ch(b'\x1b[?1u\x1b[?62;c')+ch(b'\x1b[1;1A')+ch(b'\x1b[1;2A',30)+ch(b'\x1b[1;3A',30)+ch(b'\x1b[27u\x1b[27;1:3u\x1b[32;1:1u',10))
kp('lone_esc', ch(b'\x1b')+ch(b'',100)+ch(b' ',10))
kp('keypad', ch(b'\x1b[57417u\x1b[57418;1:2u\x1b[57419;1:3u\x1b[57420u'))
kp('long_seq', ch(b'\x1b['+b'1;'*60+b'A')+ch(b'\x1b[A'))
kp('split_esc', ch(b'\x1b',0)+ch(b'[',10)+ch(b'A',10))
