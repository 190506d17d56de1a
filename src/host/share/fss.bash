# bash completion for fss: options, expression names, and the properties of the expression
# given, as `fss help` describes them.
_fss() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local fss=${COMP_WORDS[0]}
    local takes_value="--plugin --config --set --scanner-config --trace --trace-level --batch --threads"
    case $prev in
    --plugin | --config | --scanner-config | --trace | --batch)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --trace-level | --threads)
        return
        ;;
    --set)
        COMPREPLY=($(compgen -W "maxDataAge= maxQueryTime= includeDirectory= excludeDirectory=
            includeFileSystem= excludeFileSystem= filter= assumeAutoFS= provider=" -- "$cur"))
        compopt -o nospace 2>/dev/null
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$takes_value --json --null --info --quiet --version --help -0 -q -V -h" \
            -- "$cur"))
        return
    fi
    local i word expression=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ " $takes_value " == *" $word "* ]]; then
            ((i++))
        elif [[ $word != -* && $word != help ]]; then
            expression=$word
            break
        fi
    done
    if [[ -z $expression ]]; then
        COMPREPLY=($(compgen -W "help $("$fss" help 2>/dev/null | awk '/^  [A-Z]/ {print $1}')" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$("$fss" help "$expression" 2>/dev/null |
            awk 'NR > 3 && /^  [a-zA-Z]/ {print $1 "="}')" -- "$cur"))
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _fss fss
