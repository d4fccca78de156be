# shellcheck shell=sh
# polkit lets the tool set up a loop device without a password.
echo '((true, false, @a{ss} {}),)'
