# Completes one line in an interactive zsh on a pseudo-terminal and prints each
# match the completion functions add, with its suffix, one a line.
# Usage: zsh -f complete_in_zsh.zsh <directory of _ostrel-cli> <line>
zmodload zsh/zpty
directory=$1 line=$2
integer step=0

# Reads the terminal until the text $1 has arrived; the text read is in REPLY.
wait_for() {
    local chunk out=""
    while true; do
        zpty -r -t shell chunk || { sleep 0.02; continue; }
        out+=$chunk
        [[ $out == *$1* ]] && break
    done
    REPLY=$out
}

# Runs a command and waits for its end: the marker it prints is computed, so the
# echo of the command line cannot match it.
run() {
    (( step++ ))
    zpty -w shell "$1; print '<ready>'\$(( $step * 7 ))"
    wait_for "<ready>$(( step * 7 ))"
}

zpty shell zsh -f -i
run "PS1='' PROMPT=''; fpath=($directory \$fpath); autoload -Uz compinit; compinit -u -D"
# Every match added is printed as well (internal calls that only collect, -O -A -D, are not).
run 'compadd() {
    if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
    local -a hits; local suffix="" i
    for (( i = 1; i < $#; i++ )); do [[ ${@[i]} == -S ]] && suffix=${@[i+1]}; done
    builtin compadd -A hits "$@"
    for i in $hits; do print -r -- "<hit>$i$suffix</hit>"; done
    builtin compadd "$@"
}'
run "zstyle ':completion:*' list-prompt ''"
zpty -w -n shell "$line"$'\t'
zpty -w shell $'\C-u'"print '<end>'\$(( 6 * 7 ))"
wait_for '<end>42'
zpty -d shell
print -r -- $REPLY | grep -o '<hit>[^<]*</hit>' | sed 's|<hit>\(.*\)</hit>|\1|' | sort -u
