# bash completion for fss: options and their values, expressions and help topics, the properties
# of the expression given and their values, the settings after --set and theirs, all as
# `fss help` describes them.

# "NAME ACCEPTS" for each row of the first table of `fss help TOPIC`.
_fss_rows() {
    "$1" help "$2" 2>/dev/null |
        awk 'rows && NF == 0 { exit } rows { print $1, $2 } /^  (property|setting) +accepts / { rows = 1 }'
}

# Sets COMPREPLY to the values of what accepts ACCEPTS that begin with PREFIX, each after HEAD.
_fss_values() {
    local accepts=$1 prefix=$2 head=$3 value
    local -a values=()
    case $accepts in
    *'|'*) mapfile -t values < <(compgen -W "${accepts//|/ }" -- "$prefix") ;;
    DIR) mapfile -t values < <(compgen -d -- "$prefix") ;;
    FILE | PATH) mapfile -t values < <(compgen -f -- "$prefix") ;;
    esac
    case $accepts in
    DIR | FILE | PATH)
        compopt -o filenames 2>/dev/null
        # Directories go on with their slash, as file-name completion does.
        for value in "${!values[@]}"; do
            [[ -d ${values[value]} ]] && values[value]+=/ && compopt -o nospace 2>/dev/null
        done
        ;;
    esac
    COMPREPLY=()
    for value in "${values[@]}"; do
        COMPREPLY+=("$head$value")
    done
}

# Completes WORD, a KEY=VALUE or the start of a KEY, against ROWS of "KEY ACCEPTS".
_fss_assignment() {
    local word=$1 rows=$2 key accepts
    if [[ $word == *=* ]]; then
        key=${word%%=*}
        accepts=$(awk -v key="$key" '$1 == key { print $2 }' <<<"$rows")
        # Where "=" breaks words, bash replaces only what follows it.
        local head=$key=
        [[ $COMP_WORDBREAKS == *=* ]] && head=
        _fss_values "$accepts" "${word#*=}" "$head"
    else
        mapfile -t COMPREPLY < <(compgen -W "$(awk '{ print $1 "=" }' <<<"$rows")" -- "$word")
        compopt -o nospace 2>/dev/null
    fi
}

_fss() {
    local fss=${COMP_WORDS[0]}
    # The words as typed, "=" and all, up to the cursor.
    local line=${COMP_LINE:0:COMP_POINT} cur=
    local -a words
    read -ra words <<<"$line"
    if [[ $line != *[[:space:]] && ${#words[@]} -gt 0 ]]; then
        cur=${words[-1]}
        unset 'words[-1]'
    fi
    local prev=${words[-1]}
    local takes_value=" --plugin --config --set --scanner-config --trace --trace-level --batch --threads "
    COMPREPLY=()
    case $prev in
    --plugin | --config | --scanner-config)
        _fss_values FILE "$cur" ""
        return
        ;;
    --trace | --batch)
        _fss_values FILE "$cur" ""
        [[ - == "$cur"* ]] && COMPREPLY+=(-)
        return
        ;;
    --trace-level)
        mapfile -t COMPREPLY < <(compgen -W "0 1 2 3" -- "$cur")
        return
        ;;
    --threads)
        return
        ;;
    --set)
        _fss_assignment "$cur" "$(_fss_rows "$fss" settings)"
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$takes_value --json --null --info --quiet --version --help -0 -q -V -h" \
            -- "$cur")
        return
    fi
    local i word expression= help=
    for ((i = 1; i < ${#words[@]}; i++)); do
        word=${words[i]}
        if [[ $takes_value == *" $word "* ]]; then
            ((i++))
        elif [[ $word == help && -z $help ]]; then
            help=yes
        elif [[ $word != -* ]]; then
            expression=$word
            break
        fi
    done
    local expressions
    expressions=$("$fss" help 2>/dev/null | awk '/^  [A-Z]/ { print $1 }')
    if [[ -n $help && -z $expression ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$expressions filter settings" -- "$cur")
    elif [[ -z $expression ]]; then
        mapfile -t COMPREPLY < <(compgen -W "help $expressions" -- "$cur")
    elif [[ -z $help ]]; then
        _fss_assignment "$cur" "$(_fss_rows "$fss" "$expression")"
    fi
}
complete -F _fss fss
