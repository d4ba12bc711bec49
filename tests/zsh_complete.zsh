# Prints, one a line, what zsh's completion offers for the command line "vorn WORDS" with
# the completion functions of the directory VORN_COMPLETION_DIR: an interactive zsh on a
# pseudo-terminal is given the line and a tab, and every match that reaches compadd is
# printed. Used by tests/completion_test.cpp: zsh completes only in its line editor.
# Gives up (exit status 2) when the shell does not answer within about a minute.
zmodload zsh/zpty || exit 2
zpty shell zsh -f -i

# Reads the shell's output up to a line holding `marker`, printing the matches seen.
read_until() {
    local marker=$1 line tries=0
    while (( tries++ < 1200 )); do
        if ! zpty -rt shell line; then
            sleep 0.05
            continue
        fi
        [[ $line == *"@@MATCH "* ]] && print -r -- "${${line##*@@MATCH }%%$'\r'*}"
        [[ $line == *$marker* ]] && return 0
    done
    exit 2
}

# The markers are printed from two pieces, so that the echo of the typed line holds none.
zpty -w shell 'PS1= RPROMPT=; fpath=("$VORN_COMPLETION_DIR" $fpath)'
zpty -w shell 'autoload -U compinit && compinit -u -D'
zpty -w shell 'compadd() { local -a m; builtin compadd -O m "$@"; local x
    for x in $m; do print -r -- "@@MAT""CH $x"; done; builtin compadd "$@"; }'
zpty -w shell 'zstyle ":completion:*" list-prompt ""; zstyle ":completion:*" menu no'
zpty -w shell 'print "@@REA""DY"'
read_until @@READY >/dev/null
zpty -w -n shell "vorn $1"$'\t'
zpty -w -n shell $'\C-u'
zpty -w shell 'print "@@DO""NE"'
matches=$(read_until @@DONE) || exit 2
zpty -d shell
[[ -n $matches ]] && print -r -- $matches | sort -u
exit 0
