# fish completion for vorn: its options before the command word, the command word as
# fish completes a command, and after it file names (the command's words, the input
# files and the tail).

# True while no command word has been given: options are only words before it.
function __fish_vorn_before_command
    set -l words (commandline -opc)
    # The long options whose value may be the next word, which is no command word.
    set -l valued --timeout --shard --joblog --retries
    set -l skip 0
    for word in $words[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        if contains -- $word $valued
            set skip 1
            continue
        end
        if not string match -q -- '-*' $word; and test "$word" != @
            return 1
        end
    end
    return 0
end

complete -c vorn -n __fish_vorn_before_command -f -a '(__fish_complete_command)'
complete -c vorn -n __fish_vorn_before_command -s e -d 'Echo each entry before its command'
complete -c vorn -n __fish_vorn_before_command -s E -d 'Echo each command before it runs'
complete -c vorn -n __fish_vorn_before_command -s S -d 'Echo to standard output'
complete -c vorn -n __fish_vorn_before_command -s s -d 'Stop at the first command that fails'
complete -c vorn -n __fish_vorn_before_command -s l -d 'Use the last record of each entry'
complete -c vorn -n __fish_vorn_before_command -s z -d 'Entries end at NUL bytes'
complete -c vorn -n __fish_vorn_before_command -s o -d 'Put the entry only where the tail says @@'
complete -c vorn -n __fish_vorn_before_command -s j -d 'Run entries at once (-jNUM)'
complete -c vorn -n __fish_vorn_before_command -s n -d 'Up to NUM entries in one command (-nNUM)'
complete -c vorn -n __fish_vorn_before_command -o qd -d 'Enclose the entry in double quotes'
complete -c vorn -n __fish_vorn_before_command -o qs -d 'Enclose the entry in single quotes'
complete -c vorn -n __fish_vorn_before_command -s F -d 'Characters that separate records (-FCHARS)'
complete -c vorn -n __fish_vorn_before_command -s f -d 'First line number to use (-fNUM)'
complete -c vorn -n __fish_vorn_before_command -s t -d 'Last line number to use (-tNUM)'
complete -c vorn -n __fish_vorn_before_command -s h -d 'Print the usage to standard error'
complete -c vorn -n __fish_vorn_before_command -s x -d 'Print examples to standard error'
complete -c vorn -n __fish_vorn_before_command -l help -d 'Print the usage to standard output'
complete -c vorn -n __fish_vorn_before_command -l version -d 'Print the version and the licence'
complete -c vorn -n __fish_vorn_before_command -l dry-run -d 'Show each command as -E does, run none'
complete -c vorn -n __fish_vorn_before_command -l timeout -x -d 'End an entry still running after SECONDS'
complete -c vorn -n __fish_vorn_before_command -l shard -x -d 'Run only shard K of N (K/N)'
complete -c vorn -n __fish_vorn_before_command -l joblog -r -F -d 'Log each entry as it ends in FILE'
complete -c vorn -n __fish_vorn_before_command -l resume -d 'Skip the entries the job log shows ended'
complete -c vorn -n __fish_vorn_before_command -l resume-failed -d 'Skip the entries the job log shows succeeded'
complete -c vorn -n __fish_vorn_before_command -l retries -x -d 'Run a failed entry up to N more times'
complete -c vorn -n __fish_vorn_before_command -l progress -d 'A status line on the terminal'
