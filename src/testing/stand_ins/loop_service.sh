#!/bin/sh
# The disk service's own part, which runs as root, for the stand-in
# udisksctl: each line on the FIFO service asks it to attach the very file a
# stand-in's descriptor leads to (as the service does) or let go of a loop
# device, for real; it answers on the FIFO answer. The device attached is
# written to the file loop. $1: the stand-ins' directory; $2: the system's
# losetup.
here="$1"
losetup="$2"
while read -r what name < "$here/service"; do
  case "$what" in
    loop-setup)
      node=$("$losetup" --find --show "$name") && echo "$node" > "$here/loop"
      echo "$node" > "$here/answer"
      ;;
    loop-delete)
      if "$losetup" -d "$name"; then echo deleted; else echo failed; fi > "$here/answer"
      ;;
  esac
done
