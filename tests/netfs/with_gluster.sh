#!/usr/bin/env bash
# The network-drive fixture on GlusterFS (with_netfs.sh --fs gluster):
#
#   with_gluster.sh [--set coherent|stock] CMD [ARG...]
exec "$(dirname "$0")/with_netfs.sh" --fs gluster "$@"
