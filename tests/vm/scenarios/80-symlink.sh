# The same chest opened a second time, through a symbolic link, while it is
# open: the second open knows it is open already, the kernel never has the
# chest mounted twice, and a close through the link closes it. Nothing written
# before or after is lost: data survives close and reopen, and `btrfs check
# --readonly` is clean.
# time limit: 400 s
# Anything beyond the one loop device, one mapping and one btrfs mount of FILE
# (what a second open that went wrong would leave), or less than those.
not_single() { # FILE
  ! { [ "$(loops_of "$1" | wc -l)" -eq 1 ] && [ "$(dmsetup ls | grep -vc '^No devices')" -eq 1 ] &&
    [ "$(btrfs_mounts)" -eq 1 ]; }
}
wait_single() { # FILE: one loop device, one mapping, one btrfs mount
  udevadm settle 2>/dev/null
  wait_gone 50 not_single "$1" && return 0
  kernel_view
  return 1
}

twice() { # WHO FILE LINK MOUNT
  local who=$1 file=$2 link=$3 mnt=$4 before after
  before=$(payload "$who-before")
  after=$(payload "$who-after")
  run_tool "$who" open "$file"
  expect_status 0
  check "$who writes a file before the second open" write_as_tester "$before" "$mnt/before"
  ln -sfn "$file" "$link"

  run_tool "$who" open "$link"
  expect_status 1
  expect_out
  expect_err "no — $link is already open at $mnt"
  check "$WHAT: the kernel still has the chest on one loop device, one mapping, mounted once" wait_single "$file"
  check "$WHAT: the first mount still serves the files" cmp "$before" "$mnt/before"
  check "$who writes a file after the second open" write_as_tester "$after" "$mnt/after"

  # Closed through the link: the same chest, whatever it is called.
  run_tool "$who" close "$link"
  expect_status 0
  expect_out "closed. $link is one file again."
  expect_nothing_attached
  local out
  if out=$(btrfs_check "$file" 2>&1); then
    report 0 "btrfs check --readonly finds the chest's filesystem clean"
  else
    report 1 "btrfs check --readonly finds the chest's filesystem clean" "$out"
  fi

  run_tool "$who" open "$file"
  expect_status 0
  check "the file written before the second open reads back" cmp "$before" "$mnt/before"
  check "the file written after the second open reads back" cmp "$after" "$mnt/after"
  run_tool "$who" close "$file"
  expect_status 0
  expect_nothing_attached
  rm -f "$link"
}

twice root "$(root_chest small.chest 128M)" "$CHESTS/link.chest" "$ROOT_MOUNT"

twice tester "$(desk_chest)" /home/tester/link.chest "$USER_MOUNT"
