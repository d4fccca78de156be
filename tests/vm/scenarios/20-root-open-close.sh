# Root opens a chest for tester, tester writes into it, root closes it; opened
# again, the file reads back byte for byte.
# time limit: 300 s
f=$(root_chest small.chest 128M)
data=$(payload note)

as_root open "$f"
expect_opened_at "$f" "$ROOT_MOUNT"
expect_err
expect_open_in_kernel "$f" "$ROOT_MOUNT"
expect_status_lists "$f" "$ROOT_MOUNT"
check "tester writes a file into the open chest" write_as_tester "$data" "$ROOT_MOUNT/note"

as_root open "$f"
expect_status 1
expect_out
expect_err "no — $f is already open at $ROOT_MOUNT"

close_and_check root "$f"

as_root status
expect_status 0
expect_out "nothing is open."

as_root close "$f"
expect_status 1
expect_out
expect_err "no — $f is not open"

as_root open "$f"
expect_status 0
check "the file reads back byte for byte after close and open" cmp "$data" "$ROOT_MOUNT/note"
as_root close "$f"
expect_status 0
expect_nothing_attached
