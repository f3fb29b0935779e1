# bash completion for tarvo.
#
# Offers the options after "-" and file names elsewhere. Options are letters
# in either case: after "-" and a small letter the small forms are offered.
# The arguments of -C and -E (a separator, a pattern) are written in quotes
# with backslash escapes that completion would only mangle, and those of -F,
# -M and -O are numbers and letters: after any of these options nothing is
# offered. "-?" is not offered: unquoted, the shell would expand it as a
# file pattern; -H is the same option. A word that begins with "/" is
# completed as a file name: it is one as soon as it holds a second "/".

_tarvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    # The word before the current one, taken whole: bash splits an -F
    # argument such as 10:20 at its colons.
    local i=$COMP_CWORD
    while [[ $i -gt 1 && ( ${COMP_WORDS[i-1]} == : || ${COMP_WORDS[i]} == : ) ]]; do
        i=$((i - 1))
    done
    local prev=
    [[ $i -gt 0 ]] && prev=${COMP_WORDS[i-1]}

    COMPREPLY=()
    case $prev in
        [-/][CcEeFfMmOo]) return 0 ;;
    esac
    case $cur in
        -[CcEeFfMmOo]?*) return 0 ;;
        -[a-z]*)
            mapfile -t COMPREPLY < <(compgen -W '-b -c -e -f -h -i -l -m -n -o -r -s' -- "$cur")
            return 0
            ;;
        -*)
            mapfile -t COMPREPLY < <(compgen -W '-B -C -E -F -H -I -L -M -N -O -R -S' -- "$cur")
            return 0
            ;;
    esac
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _tarvo tarvo
