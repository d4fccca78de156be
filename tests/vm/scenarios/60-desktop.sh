# The desktop user, through udisks2 and polkit's default policy for the disk
# service. Logged in at the machine (a local, active session): make, open,
# status, write, close, enter, with the session's own search path; a small
# chest's make says first how much room the service's layout leaves. With no
# session: the three-line refusal and nothing left attached.
# time limit: 900 s
f=/home/tester/desk.chest
data=$(payload desk-note)

make_and_check tester "$f" 128M 134217728 "128 MB" tester
check "$WHAT: the room it said to expect is the room the disk service's filesystem has" \
  grep -qE '^It has room for 31(\.[0-9])? MB of books\.$' "$T/out"

as_tester open "$f"
expect_opened_at "$f" "$USER_MOUNT"
expect_err
expect_open_in_kernel "$f" "$USER_MOUNT"
check "the disk service unlocked it under its own name (luks-UUID)" \
  bash -c "dmsetup ls | grep -q '^luks-'"
check "the chest holds a btrfs labelled mavo" test "$(btrfs filesystem label "$USER_MOUNT")" = mavo
check "the root of the chest's filesystem belongs to tester" test "$(stat -c %U "$USER_MOUNT")" = tester
read -r loop dm _ <<<"$(kernel_record "$f")"
as_tester status
expect_status 0
expect_listed "$f" "$loop" "$dm" "$USER_MOUNT"
check "tester writes a file into the open chest" write_as_tester "$data" "$USER_MOUNT/note"

close_and_check tester "$f"

LEDGER=ok as_tester enter "$f"
expect_status 0
expect_out "mavo saw $USER_MOUNT" "closed. $f is one file again."
expect_err
expect_nothing_attached

LEDGER=exit3 as_tester enter "$f"
expect_status 3
expect_out "mavo saw $USER_MOUNT" "closed. $f is one file again."
expect_nothing_attached

as_tester open "$f"
expect_status 0
check "the file reads back byte for byte after close and open" cmp "$data" "$USER_MOUNT/note"
check "what mavo wrote while entered is in the chest" test -s "$USER_MOUNT/entered"
as_tester close "$f"
expect_status 0
expect_nothing_attached

as_tester_away open "$f"
expect_status 1
expect_out
expect_err "${REFUSAL[@]}"
expect_nothing_attached

rm -f /home/tester/refused.chest
as_tester_away make /home/tester/refused.chest --size 128M
expect_status 1
expect_out
expect_err "${REFUSAL[@]}"
check "$WHAT: the refused chest file is removed" test ! -e /home/tester/refused.chest
expect_nothing_attached

# desk.chest stays for the scenarios that share it.
cheap_slot "$f"
