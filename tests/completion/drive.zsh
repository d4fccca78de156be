# Runs the zsh completion for one command line in an interactive zsh on a
# pseudo-terminal, as zsh does on a Tab, and prints the candidates:
#   zsh -f drive.zsh COMPLETIONS-DIR LINE
# Every compadd that adds matches reports them first; the shell ends as soon
# as the completion is done.
zmodload zsh/zpty || exit 2
dir=$1 line=$2
# compinit keeps what it found in this file, so that later runs start at once.
dump=${MAVO_ZCOMPDUMP:-${TMPDIR:-/tmp}/mavo-zcompdump-$UID}
setup=$(mktemp)
trap 'rm -f $setup' EXIT
cat >$setup <<SETUP
PS1= PS2= RPS1=
fpath=(${(q)dir} \$fpath)
autoload -Uz compinit && compinit -u -d ${(q)dump}
zstyle ':completion:*' insert-tab false
compadd() {
  if (( \${@[(I)-[OAD]*]} )); then
    builtin compadd "\$@"
    return
  fi
  local -a hits
  builtin compadd -O hits "\$@"
  local h
  for h in \$hits; do print -r -- "mavo-candidate:\$h"; done
  builtin compadd "\$@"
}
mavo_done() { print -r -- mavo-completion-done; exit; }
comppostfuncs=(mavo_done)
bindkey '^I' complete-word
print -r -- mavo-ready
SETUP
zpty z zsh -f -i
zpty -w z "source ${(q)setup}"
zpty -r z out '*mavo-ready*' || exit 2
zpty -w -n z "$line"$'\t'
zpty -r z out '*mavo-completion-done*' || exit 2
zpty -d z
for l in ${(f)out}; do
  l=${l%$'\r'}
  [[ $l == *mavo-candidate:* ]] && print -r -- ${l#*mavo-candidate:}
done
