# A chest's passphrase changed in place with the real cryptsetup, by root for
# tester (SUDO_UID) and by tester in the desktop session: afterwards the new
# passphrase opens it and the ledger's file is there, the old one opens it no
# more, and the file's size and every byte from the volume's data offset on
# are as they were. A wrong current passphrase changes nothing; an open chest
# is refused. Each chest gets its old passphrase back at the end.
# time limit: 1200 s
NEW_PASS=/home/tester/new-pass
printf 'neue Tür 9\n' >"$NEW_PASS"
chown tester:tester "$NEW_PASS"
chmod 0600 "$NEW_PASS"

# Where the volume's data begins, in bytes, as the header says.
data_offset() { # FILE
  cryptsetup luksDump "$1" | awk '/^Data segments:/ { d = 1 } d && $1 == "offset:" { print $2; exit }'
}
# A digest of every byte from the data offset to the end of the file.
data_digest() { # FILE
  tail -c +$(($(data_offset "$1") + 1)) "$1" | sha256sum | cut -d' ' -f1
}
# Whether the passphrase in the file (without its line end) opens the chest.
opens_with() { # FILE PASSPHRASE-FILE
  tr -d '\n' <"$2" | cryptsetup open --test-passphrase --key-file - "$1"
}
opens_not_with() { ! opens_with "$@"; }

change_passphrase() { # WHO FILE MOUNT
  local who=$1 f=$2 mount=$3 entry offset size digest slots
  local old=$USER_PASS

  # Something for the ledger's file to hold.
  LEDGER=demo run_tool "$who" enter "$f"
  expect_status 0
  entry=$(sed -n 's/^mavo: added "\(.*\)"; [0-9]* entries$/\1/p' "$T/out")
  check "$WHAT: the ledger added an entry" test -n "$entry"
  PASSFILE=$WRONG_PASS NEWPASSFILE=$NEW_PASS run_tool "$who" passphrase "$f"
  expect_status 1
  expect_out
  expect_err "checking the passphrase…" "no — the passphrase does not open $f; nothing was changed"
  check "$WHAT: the old passphrase still opens it" opens_with "$f" "$old"
  check "$WHAT: the new one does not" opens_not_with "$f" "$NEW_PASS"

  run_tool "$who" open "$f"
  expect_opened_at "$f" "$mount"
  NEWPASSFILE=$NEW_PASS run_tool "$who" passphrase "$f"
  expect_status 1
  expect_out
  expect_err "no — $f is open; close it first, then change its passphrase"
  run_tool "$who" close "$f"
  expect_status 0
  expect_nothing_attached

  # Taken once the chest is closed for good before the change: every mount
  # writes to the filesystem inside.
  offset=$(data_offset "$f") size=$(stat -c %s "$f") digest=$(data_digest "$f") slots=$(keyslots "$f")
  remark "$f: data from byte $offset on, $size bytes in all, $slots key slot(s)"
  NEWPASSFILE=$NEW_PASS run_tool "$who" passphrase "$f"
  expect_status 0
  expect_out "changed. $f opens with the new passphrase only."
  expect_err "checking the passphrase…"
  expect_nothing_attached
  check "$WHAT: the file's size is as it was" test "$(stat -c %s "$f")" = "$size"
  check "$WHAT: every byte from the data offset on is as it was" \
    test "$(data_digest "$f")" = "$digest"
  check "$WHAT: as many key slots as before" test "$(keyslots "$f")" = "$slots"
  expect_made_slot "$f"
  check "$WHAT: the file is still tester's, mode 0600" test "$(stat -c %U:%a "$f")" = tester:600
  check "$WHAT: the new passphrase opens it" opens_with "$f" "$NEW_PASS"
  check "$WHAT: the old one does not" opens_not_with "$f" "$old"
  # What follows opens and closes it again and again.
  cheap_slot "$f" "$NEW_PASS"

  run_tool "$who" open "$f"
  expect_status 1
  expect_out
  expect_nothing_attached
  PASSFILE=$NEW_PASS run_tool "$who" open "$f"
  expect_opened_at "$f" "$mount"
  check "$WHAT: the ledger's file is there, with the entry the ledger added" \
    grep -qxF "$entry" "$mount/ledger.txt"
  run_tool "$who" close "$f"
  expect_status 0
  expect_nothing_attached

  PASSFILE=$NEW_PASS NEWPASSFILE=$old run_tool "$who" passphrase "$f"
  expect_status 0
  expect_out "changed. $f opens with the new passphrase only."
  check "$WHAT: the old passphrase opens it again" opens_with "$f" "$old"
}

change_passphrase root "$(root_chest by-hand.chest 128M)" "$ROOT_MOUNT"
change_passphrase tester "$(desk_chest)" "$USER_MOUNT"
