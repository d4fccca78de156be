# bash completion for mavo-chest                           -*- shell-script -*-
# Commands first (--help and --version once a dash is typed); then chest
# files, the size flag with a few sizes (for make and grow), open's
# --read-only, and for close the chests that `mavo-chest status` lists as
# open now.

_mavo_chest_open_chests() {
  # status prints each open chest's path unindented, then an indented line;
  # "nothing is open." is the one unindented line that is no path. A path
  # that would not print plainly is shown quoted with escapes, starting with
  # a quote: it is passed over, as it names no file as it stands. A file
  # removed while open is shown by its old name and " (deleted)": the old
  # name is what close takes for it.
  mavo-chest status 2>/dev/null | while IFS= read -r line; do
    [[ $line == /* ]] && printf '%s\n' "${line%' (deleted)'}"
  done
}

_mavo_chest() {
  local cur prev words cword
  _init_completion || return

  if ((cword == 1)); then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W 'make open enter close check grow passphrase recovery-key status help' -- "$cur")
    fi
    return
  fi

  # One path per command: once a word other than a flag is there, stop.
  local i command=${words[1]} have_path=
  for ((i = 2; i < cword; i++)); do
    if [[ ($command == make || $command == grow) && ${words[i]} == --size ]]; then
      ((i++))
    elif [[ ${words[i]} != -* ]]; then
      have_path=1
    fi
  done

  case $command in
    make)
      if [[ $prev == --size ]]; then
        mapfile -t COMPREPLY < <(compgen -W '512M 1G 2G 10G' -- "$cur")
      elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--size' -- "$cur")
      elif [[ -z $have_path ]]; then
        _filedir
      fi
      ;;
    grow)
      if [[ $prev == --size ]]; then
        mapfile -t COMPREPLY < <(compgen -W '512M 1G 2G 10G' -- "$cur")
      elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--size' -- "$cur")
      elif [[ -z $have_path ]]; then
        _filedir chest
        ((${#COMPREPLY[@]})) || _filedir
      fi
      ;;
    open | enter | check | passphrase | recovery-key)
      if [[ $command == open && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--read-only' -- "$cur")
      elif [[ -z $have_path ]]; then
        # Chest files and directories first; every file when none match.
        _filedir chest
        ((${#COMPREPLY[@]})) || _filedir
      fi
      ;;
    close)
      if [[ -z $have_path ]]; then
        local chest
        COMPREPLY=()
        while IFS= read -r chest; do
          [[ $chest == "$cur"* ]] && COMPREPLY+=("$chest")
        done < <(_mavo_chest_open_chests)
        # Quote blanks and other special characters when inserting.
        compopt -o filenames 2>/dev/null
      fi
      ;;
  esac
}
complete -F _mavo_chest mavo-chest
