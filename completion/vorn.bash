# shellcheck shell=bash
# bash completion for vorn: its options before the command word, the command word as
# bash completes a first word, and after it file names (the command's words, the input
# files and the tail).

_vorn() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local i word
    # The long options whose value may be the next word, which is no command word.
    local valued=' --timeout --shard --joblog --retries '
    # Options are only words before the first command word; a lone @ there is ignored.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $valued == *" $word "* ]]; then
            ((i++))
            continue
        fi
        if [[ $word != -* && $word != @ ]]; then
            COMPREPLY=()
            compopt -o default 2>/dev/null
            return 0
        fi
    done
    # A value is the user's to write.
    if ((COMP_CWORD > 1)) && [[ $valued == *" ${COMP_WORDS[COMP_CWORD - 1]} "* ]]; then
        COMPREPLY=()
        return 0
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-e -E -S -s -l -z -o -j -n -qd -qs -F -f -t -h -x
            --help --version --dry-run --timeout --shard --joblog --resume
            --resume-failed --retries --progress' -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
    return 0
}

complete -F _vorn vorn
