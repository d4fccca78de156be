# A wrong passphrase: cryptsetup's own message, and nothing left attached.
# time limit: 300 s
f=$(root_chest small.chest 128M)

PASSFILE=$WRONG_PASS as_root open "$f"
expect_status 1
expect_out
expect_err "no — cryptsetup: No key available with this passphrase."
expect_nothing_attached

PASSFILE=$WRONG_PASS LEDGER=ok as_root enter "$f"
expect_status 1
expect_out
expect_err "no — cryptsetup: No key available with this passphrase."
expect_nothing_attached
