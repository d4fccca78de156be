# A chest the tool made is a plain LUKS2 volume holding btrfs: the commands of
# the manual page's "OPENING A CHEST BY HAND", taken from the page and run word
# for word with only the placeholders filled in, reach the file the ledger
# wrote, and undoing them by hand leaves nothing attached.
# time limit: 300 s
f=$(root_chest by-hand.chest 128M)

# The ledger writes its file through enter, as tester (SUDO_UID).
LEDGER=demo as_root enter "$f"
expect_status 0
entry=$(sed -n 's/^mavo: added "\(.*\)"; 1 entries$/\1/p' "$T/out")
expect_out "mavo: the ledger in $ROOT_MOUNT" "mavo: added \"$entry\"; 1 entries" \
  "closed. $f is one file again."
expect_err
expect_nothing_attached

# The section's example blocks, as "BLOCK<tab>LINE": the first opens, the
# second closes.
by_hand_blocks() {
  awk '/^\.SH/ { inside = ($0 == ".SH \"OPENING A CHEST BY HAND\"") }
    inside && $0 == ".EX" { block++; example = 1; next }
    $0 == ".EE" { example = 0; next }
    inside && example { print block "\t" $0 }' "$MAN_PAGE"
}
blocks=$(by_hand_blocks | cut -f1 | sort -u | paste -sd' ')
check "the manual page's by-hand section has two example blocks (has: $blocks)" test "$blocks" = "1 2"

name=by-hand dir=$(mktemp -d /srv/by-hand.XXXXXX) loop=
# Runs a block's commands in order, each as the page words it with the
# placeholders filled in; the passphrase goes to cryptsetup open on its
# standard input, as typed. The loop device is the one losetup printed.
by_hand() { # BLOCK
  local line cmd words out input
  while IFS= read -r line; do
    cmd=${line//'\fIpath\fP'/$f}
    cmd=${cmd//'\fIloop\fP'/$loop}
    cmd=${cmd//'\fIname\fP'/$name}
    cmd=${cmd//'\fIdir\fP'/$dir}
    cmd=${cmd//'\-'/-}
    if [[ $cmd == *\\* ]]; then
      report 1 "by hand: the page's command reads plainly once filled in" "$line"
      return 1
    fi
    read -ra words <<<"$cmd"
    input=/dev/null
    [ "${words[*]:0:2}" != "cryptsetup open" ] || input=$ROOT_PASS
    if ! out=$("${words[@]}" <"$input" 2>&1); then
      report 1 "by hand: $cmd" "$out"
      return 1
    fi
    report 0 "by hand: $cmd"
    if [[ $out =~ ^/dev/loop[0-9]+$ ]]; then loop=$out; fi
  done < <(by_hand_blocks | sed -n "s/^$1\t//p")
}

WHAT="by hand"
if by_hand 1; then
  check "the ledger's file reads back by hand: the entry mavo added" \
    test "$(cat "$dir/ledger.txt")" = "$entry"
  check "the ledger's file is tester's" test "$(stat -c %U "$dir/ledger.txt")" = tester
  expect_status_lists "$f" "$dir"
fi
WHAT="by hand"
by_hand 2
expect_nothing_attached "by hand: nothing left attached, unlocked or mounted"
rmdir "$dir"
