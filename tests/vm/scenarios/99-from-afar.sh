# Chests made on another machine (98-made-to-travel, carried here by
# `tests/vm/run --carry DIR`), opened on this one; in CI, a 32-bit ARM guest
# with 512 MB, like a small board. The tool's own chest opens, with its
# passphrase and with its recovery key, and its ledger's file is there; the desktop's chest (a 1 GiB key slot) is refused
# before any passphrase, saying what to do; its copy whose passphrase was
# changed where the memory was opens here.
# time limit: 600 s
carry=/mnt/share/carry
if [ ! -d "$carry" ]; then
  remark "no chests were carried here (tests/vm/run --carry DIR): nothing to open"
  exit 0
fi
remark "$(uname -m), $(awk '$1 == "MemTotal:" { t = $2 } $1 == "MemAvailable:" { a = $2 } END { printf "%d MB of memory, %d MB available", t / 1024, a / 1024 }' /proc/meminfo); the chests were made on $(cat "$carry/made-on")"
for name in travel big big-changed; do
  install -m 0600 -o tester -g tester "$carry/$name.chest" "$CHESTS/$name.chest"
done
pass=/home/tester/pass-from-afar
travel_pass=/home/tester/travel-pass-from-afar
install -m 0600 -o tester -g tester "$carry/pass" "$pass"
install -m 0600 -o tester -g tester "$carry/travel-pass" "$travel_pass"

f=$CHESTS/travel.chest
PASSFILE=$pass as_root open "$f"
expect_opened_at "$f" "$ROOT_MOUNT"
check "the ledger's file made elsewhere is there, with its entry" \
  grep -qxF "$(cat "$carry/entry")" "$ROOT_MOUNT/ledger.txt"
close_and_check root "$f"
if [ -f "$carry/recovery-key" ]; then
  recovery=/home/tester/recovery-key-from-afar
  install -m 0600 -o tester -g tester "$carry/recovery-key" "$recovery"
  PASSFILE=$recovery as_root open "$f"
  expect_opened_at "$f" "$ROOT_MOUNT"
  check "$WHAT: its recovery key, typed as from paper, opens it here and the entry is there" \
    grep -qxF "$(cat "$carry/entry")" "$ROOT_MOUNT/ledger.txt"
  close_and_check root "$f"
fi
time_unlock "$f" "$pass"
report $? "the passphrase unlocks travel.chest here"
remark "one unlock of travel.chest ($(slot_costs "$f" | paste -sd, -)) on $(uname -m): ${SECONDS_TAKEN} s"

big=$CHESTS/big.chest
PASSFILE=/nonexistent as_root open "$big"
expect_status 1
expect_out
expect_err_matches "^no — $big needs 1 GB of memory to unlock, and this machine can give it [0-9.]+ MB; the books in it are safe: open it once on a machine with more memory and change its passphrase there \(mavo-chest passphrase $big\), and it will unlock in 272 MB$"
expect_nothing_attached

changed=$CHESTS/big-changed.chest
PASSFILE=$travel_pass as_root open "$changed"
expect_opened_at "$changed" "$ROOT_MOUNT"
check "the ledger's file is there in it too" \
  grep -qxF "$(cat "$carry/entry")" "$ROOT_MOUNT/ledger.txt"
close_and_check root "$changed"
rm -f "$CHESTS/travel.chest" "$CHESTS/big.chest" "$CHESTS/big-changed.chest"
