# A chest opened read-only leaves its file byte for byte as it was, asked for
# (--read-only) or because the file cannot be written (mode 0444, or on a
# read-only bind mount): as root, as the desktop user and through sudo, and
# status marks it. check reads every block back: a clean chest is reported
# clean, one with a block of its ledger file corrupted on purpose (through the
# unlocked device, with the chest closed) is reported damaged, naming the
# file, as root and through sudo; the desktop user is sent to sudo before the
# passphrase. An open chest is checked where it is and stays open.
# time limit: 600 s
view=/srv/chests-read-only

# The chest's ledger file, 16 blocks of a mark no other block holds, and a
# small file beside it.
fill_ledger() { # DIR
  mkdir "$1/books"
  printf 'MAVO-LEDGER-MARK%.0s' $(seq 4096) >"$1/books/ledger.txt"
  echo "a note" >"$1/notes.txt"
  chown -R "$TESTER_UID:$TESTER_UID" "$1/books" "$1/notes.txt"
}

# Overwrites one block of the ledger file's data through the unlocked device,
# with the filesystem unmounted: the block no longer matches its checksum.
corrupt_ledger() { # FILE
  local loop at ok=1
  loop=$(losetup --find --show "$1") || return 1
  if tr -d '\n' <"$ROOT_PASS" | cryptsetup open --key-file - "$loop" mavo-vm-corrupt; then
    at=$(grep -obUaF MAVO-LEDGER-MARKMAVO-LEDGER-MARK /dev/mapper/mavo-vm-corrupt | head -n1 | cut -d: -f1)
    if [ -n "$at" ]; then
      dd if=/dev/urandom of=/dev/mapper/mavo-vm-corrupt bs=4096 seek=$((at / 4096 + 1)) count=1 \
        conv=notrunc,fsync status=none && ok=0
    fi
    cryptsetup close mavo-vm-corrupt
  fi
  losetup -d "$loop"
  return "$ok"
}

sum_of() { sha256sum "$1" | cut -d' ' -f1; }
# The file is the same, byte for byte, as when SUM was taken.
expect_unchanged() { # FILE SUM
  check "$WHAT: $1 is byte for byte what it was (sha256 $2)" test "$(sum_of "$1")" = "$2"
}

# The chest FILE is open read-only at MOUNT, as the kernel shows it and as
# status says; then WHO closes it (see as_who).
expect_read_only_open() { # WHO FILE MOUNT
  local loop
  loop=$(loops_of "$2" | head -n1)
  check "$WHAT: the kernel keeps $loop read-only" test "$(cat "/sys/block/${loop#/dev/}/ro")" = 1
  check "$WHAT: the unlocked volume is read-only too" \
    test "$(cat "/sys/block/$(holder_of "$loop")/ro")" = 1
  check "$WHAT: $3 is mounted read-only" mounted_with "$3" ro
  as_root status
  expect_status 0
  same_text "standard output" "$T/out" "$2" "  $loop -> /dev/$(holder_of "$loop") at $3, read-only"
  close_as "$1" "$2"
}

clean=$(fixture_chest check-clean.chest fill_ledger)
damaged=$(fixture_chest check-damaged.chest fill_ledger)
check "one block of $damaged's ledger file is overwritten through the unlocked device" \
  corrupt_ledger "$damaged"
before=$(sum_of "$clean")

# Runs the tool as WHO: root (for tester, as under sudo), root-alone (root
# for itself), tester (at the desktop) or sudo (tester through the real
# sudo); sets MOUNT to where that open mounts a chest.
as_who() { # WHO ARG...
  local who=$1
  shift
  case $who in
    root-alone)
      MOUNT=/run/media/root/mavo
      SUDO_AS='' run_tool root "$@"
      ;;
    tester)
      MOUNT=$USER_MOUNT
      run_tool tester "$@"
      ;;
    *)
      MOUNT=$ROOT_MOUNT
      run_tool "$who" "$@"
      ;;
  esac
}
# closes FILE as WHO, as as_who runs the tool.
close_as() { # WHO FILE
  if [ "$1" = root-alone ]; then SUDO_AS='' close_and_check root "$2"; else close_and_check "$1" "$2"; fi
}

# Asked for: root, the desktop user and sudo each open it read-only.
for who in root-alone root tester sudo; do
  as_who "$who" open --read-only "$clean"
  expect_opened_at "$clean" "$MOUNT"
  expect_err
  expect_read_only_open "$who" "$clean" "$MOUNT"
  expect_unchanged "$clean" "$before"
done

# A file that may be read but not written, and a read-only bind mount of
# its directory, open read-only with a plain open, which says so.
chmod 0444 "$clean"
mkdir -p "$view"
mount --bind "$CHESTS" "$view" && mount -o remount,bind,ro "$view"
on_view=$view/${clean##*/}
for who in root-alone root tester sudo; do
  as_who "$who" open "$clean"
  expect_opened_at "$clean" "$MOUNT"
  expect_err "$clean may be read but not written, so it opens read-only: nothing in it can change."
  expect_read_only_open "$who" "$clean" "$MOUNT"
  chmod 0600 "$clean"
  as_who "$who" open "$on_view"
  expect_opened_at "$on_view" "$MOUNT"
  expect_err "$on_view lies on a read-only file system, so it opens read-only: nothing in it can change."
  expect_read_only_open "$who" "$on_view" "$MOUNT"
  chmod 0444 "$clean"
  expect_unchanged "$clean" "$before"
done
umount "$view"
rmdir "$view"

# enter refuses both: mavo writes in the chest.
run_tool root enter "$clean"
expect_status 1
expect_out
expect_err "no — $clean may be read but not written, and mavo writes in it; to read it: mavo-chest open --read-only $clean"
chmod 0600 "$clean"
run_tool root enter --read-only "$clean"
expect_status 1
expect_out
expect_err "no — enter opens a chest for mavo, which writes in it; to read it unchanged: mavo-chest open --read-only $clean"
expect_nothing_attached

# What check says of a chest: its first line with the size it read as N.
expect_check_out() { # LINE...
  sed -E '1s/ found in [0-9.]+ (bytes?|KB|MB|GB): / found in N: /' "$T/out" >"$T/out.sized"
  same_text "standard output" "$T/out.sized" "$@"
}

damaged_before=$(sum_of "$damaged")
for who in root-alone root sudo; do
  as_who "$who" check "$clean"
  expect_status 0
  expect_check_out "no damage found in N: every block of $clean reads back as it was written."
  expect_err "reading every block of $clean…"
  expect_nothing_attached
  expect_unchanged "$clean" "$before"

  as_who "$who" check "$damaged"
  expect_status 1
  expect_check_out "damage found in N: 1 block of $damaged no longer reads back as it was written." \
    "The damaged file:" "  books/ledger.txt" \
    "Restore it from a copy of the chest; its other files are intact."
  expect_err "reading every block of $damaged…" "no — $damaged is damaged"
  expect_nothing_attached
  expect_unchanged "$damaged" "$damaged_before"
done

# The disk service cannot read every block: the desktop user is sent to
# sudo, before any passphrase.
PASSFILE=/home/tester/none as_tester check "$damaged"
expect_status 1
expect_out
expect_err "no — the desktop's disk service cannot check a chest: reading every block of it needs root. Run: sudo mavo-chest check $damaged"
expect_nothing_attached

# An open chest is checked where it is, without a passphrase, and stays open.
as_root open "$clean"
expect_opened_at "$clean" "$ROOT_MOUNT"
PASSFILE=/root/none as_root check "$clean"
expect_status 0
expect_check_out "no damage found in N: every block of $clean reads back as it was written."
expect_err "reading every block of $clean where it is open, at $ROOT_MOUNT…"
expect_open_in_kernel "$clean" "$ROOT_MOUNT"
close_and_check root "$clean"

rm -f "$clean" "$damaged"
