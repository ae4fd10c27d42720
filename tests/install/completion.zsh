#!/usr/bin/env zsh
# Zsh completion of mosaika's command line, in an interactive zsh on a
# pseudo-terminal: a table of what is typed and the matches offered.
#   completion.zsh SOURCE_DIR
emulate -L zsh
zmodload zsh/zpty || exit 77
source_dir=${1:A}
work=$(mktemp -d /tmp/mosaika-zsh-XXXXXX)
trap 'zpty -d z 2>/dev/null; rm -rf $work' EXIT
mkdir -p $work/pics/sub $work/pics/'with space'
touch $work/pics/{a.jpg,B.JPEG,c.Jpg,d.png,e.jpeg.txt,shot.png} $work/pics/sub/x.JPG

# Every match that completion adds is printed between markers as well.
cat >$work/.zshrc <<RC
cd $work/pics
fpath=($source_dir/dist \$fpath)
autoload -U compinit && compinit -u -d $work/.zcompdump
mosaika() { : }
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "\$@"; return; fi
  local -a hits
  builtin compadd -A hits "\$@"
  print -rl -- "\${hits[@]}" >>$work/matches
  builtin compadd "\$@"
}
PROMPT='ready> '
RC

zpty z "ZDOTDIR=$work zsh -i"
zpty -r z line '*ready> ' || exit 77
failed=0
offered() {
  : >$work/matches
  zpty -w -n z "$1"$'\t'
  sleep 0.5
  zpty -w -n z $'\C-u'
  zpty -r -t z junk 2>/dev/null
  sleep 0.2
  # Matches as the user reads them, without the quoting of blanks.
  print -r -- ${(j: :)${(ou)${(f)"$(<$work/matches)"//\\/}}}
}
check() {
  local got=$(offered "$1")
  if [[ $got != $2 ]]; then print -ru2 "FAIL: '$1' offers '$got', not '$2'"; failed=1; fi
}
check "mosaika --display=" "auto none terminal window"
check "mosaika --board=" "0 1 2 3 4 5"
check "mosaika --terminal-graphics=" "auto blocks kitty sixel"
check "mosaika -w0 --vram=" "1 2 4"
check "mosaika -m" "0 1 2 3 5 6 8"
check "mosaika -c" "0 1 2"
check "mosaika " "B.JPEG a.jpg c.Jpg sub with space"
check "mosaika --snapshot=" "d.png shot.png sub with space"
((failed == 0)) && print "zsh completion offers what each case expects"
exit $failed
