# A recovery key with the real cryptsetup, as root for tester (SUDO_UID) and
# as tester in the desktop session, for chests the tool made and the ledger
# wrote in: made and shown once, it opens the chest
# typed in lower case with blanks and the ledger's file is there; given to
# `passphrase` it replaces a forgotten passphrase, after which the new
# passphrase and the same recovery key open the chest and the old passphrase
# does not; a second recovery-key run makes the first key useless. A wrong
# secret changes nothing, and an open chest is refused. A key that standard
# output cannot take (a full device) is taken out again, and the one before
# it still opens the chest; a mark planted on the passphrase's key slot costs
# the passphrase nothing, and neither keeps a changed passphrase opening it.
# time limit: 900 s
NEW_PASS=/home/tester/recovery-new-pass
printf 'nach dem Vergessen 4\n' >"$NEW_PASS"
chown tester:tester "$NEW_PASS"
chmod 0600 "$NEW_PASS"
OLD_PASS=$USER_PASS

# A new chest made by WHO, with an entry the ledger added in it; ENTRY is set.
made_with_entry() { # WHO FILE
  rm -f "$2"
  run_tool "$1" make "$2" --size 128M
  expect_status 0
  cheap_slot "$2"
  LEDGER=demo run_tool "$1" enter "$2"
  expect_status 0
  ENTRY=$(sed -n 's/^mavo: added "\(.*\)"; [0-9]* entries$/\1/p' "$T/out")
  check "$WHAT: the ledger added an entry" test -n "$ENTRY"
}

# Whether the secret opens the chest, as cryptsetup finds.
opens_with_key() { # FILE SECRET
  printf '%s' "$2" | cryptsetup open --test-passphrase --key-file - "$1"
}
opens_not_with_key() { ! opens_with_key "$@"; }
opens_with() { opens_with_key "$1" "$(tr -d '\n' <"$2")"; }
opens_not_with() { ! opens_with "$@"; }
recovery_tokens() { cryptsetup luksDump "$1" | grep -c ': mavo-chest-recovery$'; }

# Each key slot the tool writes costs what every one does, which takes many
# seconds to unlock under emulation; once that is checked, the slot is remade
# cheap for the unlocks that follow.
has_portable_slot() { slot_costs "$1" | grep -qxF "$PORTABLE_COST"; }
portable_then_cheap() { # FILE SECRET
  check "$WHAT: the new key slot costs what every key slot does ($PORTABLE_COST)" has_portable_slot "$1"
  printf '%s' "$2" | cryptsetup luksConvertKey --pbkdf argon2id --pbkdf-memory 32768 \
    --pbkdf-force-iterations 4 --key-file - "$1" >&2 ||
    report 1 "making $1's new key slot cheap for the unlocks that follow"
}

# The key the last run showed; the form a person might type it back in,
# in a file of tester's.
KEY_FORM='^[2-9A-HJ-NP-Z]{5}(-[2-9A-HJ-NP-Z]{5}){5}$'
shown_key() { sed -n 3p "$T/out" | tr -d ' '; }
typed_file() { # KEY NAME
  local file=/home/tester/$2
  printf '%s\n' "$1" | tr 'A-Z-' 'a-z ' >"$file"
  chown tester:tester "$file"
  chmod 0600 "$file"
  echo "$file"
}

expect_key_shown() { # FILE [THE KEY SLOT OF THE ONE IT REPLACED]
  expect_status 0
  if [ -z "${2:-}" ]; then
    expect_err "checking the passphrase…"
  else
    expect_err "checking the passphrase…" "emptying key slot $2, where the recovery key before this one is…"
  fi
  local key lines=(
    "the recovery key of $1:" ""
    "    $(shown_key)" ""
    "It opens the chest wherever its passphrase is asked for, typed as it is here"
    "(blanks, dashes and letter case do not matter), and gives it a new passphrase"
    "when that one is forgotten: mavo-chest passphrase $1"
    "Write it down and keep it away from the chest. It is shown only this once.")
  [ -z "${2:-}" ] || lines+=("The recovery key it had before no longer opens it.")
  expect_out "${lines[@]}"
  key=$(shown_key)
  check "$WHAT: the key has the printed form (${#key} characters)" grep -Eq "$KEY_FORM" <<<"$key"
  check "$WHAT: one token marks the recovery key's slot" test "$(recovery_tokens "$1")" -eq 1
  check "$WHAT: the chest has two key slots" test "$(keyslots "$1")" -eq 2
  check "$WHAT: the key is in no file the tool left" sh -c "! grep -rqF '$key' /tmp /var/tmp /run/mavo-vm/ledger 2>/dev/null"
}

# --- root for tester ----------------------------------------------------------
f=$CHESTS/recovery.chest
made_with_entry root "$f"
PASSFILE=$OLD_PASS as_root recovery-key "$f"
expect_key_shown "$f"
key1=$(shown_key)
check "$WHAT: the recovery key's slot costs what every key slot does ($PORTABLE_COST)" \
  has_portable_slot "$f"
typed1=$(typed_file "$key1" recovery-typed-1)
remark "typed back as: $(cat "$typed1")"
check "the passphrase still opens it" opens_with "$f" "$OLD_PASS"

PASSFILE=$typed1 as_root open "$f"
expect_opened_at "$f" "$ROOT_MOUNT"
check "$WHAT: the ledger's file is there, with its entry" grep -qxF "$ENTRY" "$ROOT_MOUNT/ledger.txt"
PASSFILE=$NEW_PASS as_root recovery-key "$f"
expect_status 1
expect_out
expect_err "no — $f is open; close it first, then give it a recovery key"
close_and_check root "$f"

# The passphrase forgotten: the recovery key gives the chest a new one.
PASSFILE=$typed1 NEWPASSFILE=$NEW_PASS as_root passphrase "$f"
expect_status 0
expect_out "changed. $f opens with the new passphrase and its recovery key."
expect_err "checking the passphrase…" \
  "the new passphrase is in key slot 2; emptying key slot 0, the forgotten one's: it is the one key slot besides the recovery key's…"
portable_then_cheap "$f" "$(tr -d '\n' <"$NEW_PASS")"
check "$WHAT: the new passphrase opens it" opens_with "$f" "$NEW_PASS"
check "$WHAT: the forgotten one does not" opens_not_with "$f" "$OLD_PASS"
check "$WHAT: the recovery key still does" opens_with_key "$f" "$key1"
check "$WHAT: still one recovery token and two key slots" \
  test "$(recovery_tokens "$f") $(keyslots "$f")" = "1 2"
# Remade cheap only now: the passphrase's change judges every key slot's
# cost, and would speak of a cheap one.
printf '%s' "$key1" | cryptsetup luksConvertKey --pbkdf argon2id --pbkdf-memory 32768 \
  --pbkdf-force-iterations 4 --key-file - "$f" >&2 || report 1 "making the recovery key's slot cheap"

PASSFILE=$WRONG_PASS as_root recovery-key "$f"
expect_status 1
expect_out
expect_err "checking the passphrase…" "no — the passphrase does not open $f; nothing was changed"
check "$WHAT: the recovery key still opens it" opens_with_key "$f" "$key1"

# A second recovery key: the first one opens the chest no more.
PASSFILE=$NEW_PASS as_root recovery-key "$f"
expect_key_shown "$f" 1
key2=$(shown_key)
portable_then_cheap "$f" "$key2"
check "$WHAT: the new key is another" test "$key2" != "$key1"
check "$WHAT: the first key no longer opens it" opens_not_with_key "$f" "$key1"
check "$WHAT: the second one does" opens_with_key "$f" "$key2"
check "$WHAT: the passphrase still does" opens_with "$f" "$NEW_PASS"
PASSFILE=$typed1 as_root open "$f"
expect_status 1
expect_out
expect_nothing_attached
PASSFILE=$(typed_file "$key2" recovery-typed-2) as_root open "$f"
expect_opened_at "$f" "$ROOT_MOUNT"
close_and_check root "$f"

# A key written to a device that is full reaches no one: it is taken out
# again, and the key before it opens the chest as it did.
PASSFILE=$NEW_PASS as_root_into /dev/full recovery-key "$f"
expect_status 1
expect_err "checking the passphrase…" \
  "no — the recovery key could not be shown, and was taken out again; nothing was changed: write standard output: no space left on device"
check "$WHAT: the key before it still opens it" opens_with_key "$f" "$key2"
check "$WHAT: so does the passphrase" opens_with "$f" "$NEW_PASS"
check "$WHAT: still one recovery token and two key slots" \
  test "$(recovery_tokens "$f") $(keyslots "$f")" = "1 2"

# A mark planted on the passphrase's key slot, as anyone who may write the
# file can plant one (no secret asked): recovery-key leaves the slot and the
# mark alone and says so, and the passphrase still opens the chest.
printf '{"type":"mavo-chest-recovery","keyslots":[]}' |
  cryptsetup token import --json-file - --key-slot 2 "$f" >&2 || report 1 "planting a mark on key slot 2 of $f"
PASSFILE=$NEW_PASS as_root recovery-key "$f"
expect_status 0
expect_err "checking the passphrase…" \
  "token 0 marks key slot 2 as the recovery key's, but the passphrase given opens key slot 2: the mark is left alone" \
  "emptying key slot 0, where the recovery key before this one is…"
key3=$(shown_key)
check "$WHAT: the key before it is said to be gone" grep -qxF "The recovery key it had before no longer opens it." "$T/out"
check "$WHAT: the passphrase still opens it" opens_with "$f" "$NEW_PASS"
check "$WHAT: the new key does" opens_with_key "$f" "$key3"
check "$WHAT: the one before it does not" opens_not_with_key "$f" "$key2"
check "$WHAT: the planted mark and the new one are there, beside two key slots" \
  test "$(recovery_tokens "$f") $(keyslots "$f")" = "2 2"
# A change of that passphrase is one: the old passphrase opens it no more.
PASSFILE=$NEW_PASS NEWPASSFILE=$OLD_PASS as_root passphrase "$f"
expect_status 0
expect_out "changed. $f opens with the new passphrase and its recovery key."
expect_err "checking the passphrase…" \
  "token 0 marks key slot 2 as the recovery key's, but the passphrase given, which is no recovery key, opens key slot 2: the mark is left alone"
check "$WHAT: the new passphrase opens it" opens_with "$f" "$OLD_PASS"
check "$WHAT: the one it replaced does not" opens_not_with "$f" "$NEW_PASS"
check "$WHAT: the recovery key still does" opens_with_key "$f" "$key3"

# --- tester in the desktop session ----------------------------------------------
d=/home/tester/recovery.chest
made_with_entry tester "$d"
PASSFILE=$OLD_PASS as_tester recovery-key "$d"
expect_key_shown "$d"
key=$(shown_key)
portable_then_cheap "$d" "$key"
PASSFILE=$(typed_file "$key" recovery-typed-desk) as_tester open "$d"
expect_opened_at "$d" "$USER_MOUNT"
check "$WHAT: the ledger's file is there, with its entry" grep -qxF "$ENTRY" "$USER_MOUNT/ledger.txt"
close_and_check tester "$d"
rm -f "$f" "$d" /home/tester/recovery-typed-* "$NEW_PASS"
