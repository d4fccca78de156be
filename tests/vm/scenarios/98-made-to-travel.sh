# Chests for another machine: one the tool made here, with the ledger's file
# in it; the same with its key slot remade the way a desktop's cryptsetup
# makes one (1 GiB), which the tool refuses before any passphrase where the
# memory is short (here, under a control group's limit of 400 MB); and a copy
# of that one whose passphrase the tool changed here, which makes its key
# slot the portable one. The first also gets a recovery key, carried along
# in lower case with blanks, as someone might type it from paper. They go to out/travel, which `tests/vm/run --carry
# DIR` hands to another guest (99-from-afar opens them there).
# time limit: 700 s
carry=$OUT/travel
rm -rf "$carry"
mkdir -p "$carry"
travel_pass=/home/tester/travel-pass
printf 'Reise über Land 3\n' >"$travel_pass"
chown tester:tester "$travel_pass"
chmod 0600 "$travel_pass"

# The tool's chest that 35-unlock-cost made and timed (made here when it
# did not), with the ledger's file in it.
f=$CHESTS/cost.chest
if [ ! -f "$f" ]; then
  as_root make "$f" --size 128M
  expect_status 0
fi
check "cost.chest's key slot is the portable one ($PORTABLE_COST)" \
  test "$(slot_costs "$f")" = "$PORTABLE_COST"
LEDGER=demo as_root enter "$f"
expect_status 0
entry=$(sed -n 's/^mavo: added "\(.*\)"; [0-9]* entries$/\1/p' "$T/out")
check "$WHAT: the ledger added an entry" test -n "$entry"

# The same chest as a desktop's cryptsetup 2.6 would have made it: its key
# slot remade as argon2id over 1 GiB.
big=$CHESTS/big.chest
cp --sparse=never "$f" "$big"
chown tester:tester "$big"
check "big.chest's key slot remade to need 1 GiB" sh -c \
  "tr -d '\\n' <'$USER_PASS' | cryptsetup luksConvertKey --pbkdf argon2id --pbkdf-memory 1048576 \
    --pbkdf-force-iterations 4 --pbkdf-parallel 4 --key-file - '$big'"
check "big.chest's key slot needs 1 GiB" test "$(slot_costs "$big")" = "argon2id 4 1048576"

# Under a limit of 400 MB the tool refuses it before asking for anything:
# there is no passphrase file to read, and no other word about it.
PASSFILE=/nonexistent tool_command root
CMD=(systemd-run --quiet --scope -p MemoryMax=400M -p MemorySwapMax=0 "${CMD[@]}")
WHAT="mavo-chest open $big (as root, under a 400 MB limit)"
RUN_STARTED=$(date +%s)
(cd / && "${CMD[@]}" open "$big") >"$T/out" 2>"$T/err" </dev/null
RC=$?
log_run
expect_status 1
expect_out
refusal() { # FILE NEEDED
  printf '^no — %s needs %s of memory to unlock, and this machine can give it [0-9.]+ MB; ' "$1" "$2"
  printf 'the books in it are safe: open it once on a machine with more memory and change its '
  printf 'passphrase there \\(mavo-chest passphrase %s\\), and it will unlock in 272 MB$' "$1"
}
expect_err_matches "$(refusal "$big" "1 GB")"
expect_nothing_attached

# Where the memory is there, a new passphrase makes its key slot portable.
changed=$CHESTS/big-changed.chest
cp --sparse=never "$big" "$changed"
chown tester:tester "$changed"
NEWPASSFILE=$travel_pass as_root passphrase "$changed"
expect_status 0
expect_made_slot "$changed"

# The chest that travels has a recovery key too, which opens it there.
as_root recovery-key "$f"
expect_status 0
sed -n 3p "$T/out" | tr -d ' ' | tr 'A-Z-' 'a-z ' >"$carry/recovery-key"
check "$WHAT: a key was shown" grep -Eqx '([2-9a-hj-np-z]{5} ){5}[2-9a-hj-np-z]{5}' "$carry/recovery-key"
cp --sparse=never "$f" "$carry/travel.chest"
for name in big big-changed; do
  cp --sparse=never "$CHESTS/$name.chest" "$carry/$name.chest"
done
cp "$travel_pass" "$carry/travel-pass"
cp "$USER_PASS" "$carry/pass"
printf '%s\n' "$entry" >"$carry/entry"
uname -m >"$carry/made-on"
check "three chests ready to travel" test "$(ls "$carry"/*.chest | wc -l)" -eq 3
rm -f "$big" "$changed"
