# Runs the bash completion for one command line, as bash does on a Tab, and
# prints the candidates:  bash drive.bash SCRIPT LINE
script=$1 line=$2
source /usr/share/bash-completion/bash_completion
source "$script"
COMP_LINE=$line
COMP_POINT=${#line}
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_mavo_chest mavo-chest "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
