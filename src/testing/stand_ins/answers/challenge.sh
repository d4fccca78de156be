# shellcheck shell=sh
# polkit would ask for a password, which no one is there to type.
echo "((false, true, {'polkit.retains_authorization_after_challenge': '1'}),)"
