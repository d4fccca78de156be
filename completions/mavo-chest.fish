# fish completion for mavo-chest: commands first (--help and --version once a
# dash is typed); then chest files, the size flag with a few sizes, open's
# --read-only, and for close the chests that are open now.

function __mavo_chest_open_chests
    # Each open chest's path is an unindented line; "nothing is open." is no
    # path, and neither is a quoted one (a name shown with escapes). A file
    # removed while open is shown by its old name and " (deleted)": the old
    # name is what close takes for it.
    mavo-chest status 2>/dev/null | string match -r -- '^/.*' | string replace -r -- ' \(deleted\)$' ''
end

# Files ending in .chest and directories; every file when none of those match.
function __mavo_chest_chest_files
    set -l all (__fish_complete_path (commandline -ct))
    set -l preferred (string match -r -- '^[^\t]*(?:\.chest|/)(?:\t.*)?$' $all)
    if set -q preferred[1]
        printf '%s\n' $preferred
    else
        printf '%s\n' $all
    end
end

# True while the command word has no path after it yet.
function __mavo_chest_wants_path
    set -l words (commandline -opc)
    set -e words[1..2]
    while set -q words[1]
        switch $words[1]
            case --size
                set -e words[1]
            case '--size=*' --read-only
            case '*'
                return 1
        end
        set -e words[1]
    end
    return 0
end

set -l commands make open enter close check grow passphrase recovery-key status help -h --help --version
complete -c mavo-chest -f
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a make -d 'make a chest of exactly that size'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a open -d 'unlock it and say where the vault is'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a enter -d 'open it, run mavo in it, close it after'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a close -d 'unmount, lock, and let go of the file'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a check -d 'read it all back, say what is damaged'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a grow -d 'make a closed chest larger'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a passphrase -d 'give it a new passphrase'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a recovery-key -d 'a paper key for when the passphrase is lost'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a status -d 'what is open'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -a help -d 'show how to use it'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -l help -d 'show how to use it'
complete -c mavo-chest -n "not __fish_seen_subcommand_from $commands" -l version -d 'say which version this is'

complete -c mavo-chest -n '__fish_seen_subcommand_from make' -l size -x -a '512M 1G 2G 10G' -d 'size, fixed for good'
complete -c mavo-chest -n '__fish_seen_subcommand_from make; and __mavo_chest_wants_path' -F
complete -c mavo-chest -n '__fish_seen_subcommand_from open' -l read-only -d 'change not one byte of the file'
complete -c mavo-chest -n '__fish_seen_subcommand_from grow' -l size -x -a '512M 1G 2G 10G' -d 'the size it grows to'
complete -c mavo-chest -n '__fish_seen_subcommand_from open enter check grow passphrase recovery-key; and __mavo_chest_wants_path' -k -a '(__mavo_chest_chest_files)'
complete -c mavo-chest -n '__fish_seen_subcommand_from close; and __mavo_chest_wants_path' -k -a '(__mavo_chest_open_chests)' -d 'open chest'
