# bash completion for the tavwire programs.
#
# Options after "-"; device paths ("M:\DOCS\NO...") from the device's own
# listing when TAVDEV is set and the device answers within a second; PC paths
# as bash completes them anyway.

# The options of each program, in their "-" form ("/" starts PC paths too).
_tavwire_options() {
    case $1 in
        tavlist) echo "-a: -b -f -l -n -o: -p -q -r -s -w -!Q -!V --help --version" ;;
        tavput) echo "-f -a -b -!Q -!V --help --version" ;;
        taverase) echo "-f -!Q -!V --help --version" ;;
        tavflags) echo "/s /!Q /!V +r -r +h -h +s -s +a -a --help --version" ;;
        tavserve)
            echo "--port --root --max-bps --max-frame --codepage --size-unit --text1 --text2"
            echo "--utc-offset --label --fault --verbose --help --version" ;;
        *) echo "-!Q -!V --help --version" ;;
    esac
}

# The word under the cursor as the shell will see it: its raw text (quotes
# included) in _tavwire_raw, its value in _tavwire_value, and the quote it is
# in (' or " or nothing) in _tavwire_quote. Readline splits words at ":" too,
# which would cut a device path in two, so the line is read here instead.
_tavwire_current_word() {
    local line=${COMP_LINE:0:COMP_POINT} i c quote="" raw="" value=""
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote="" || value+=$c
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=""
            elif [[ $c == '\' && ${line:i+1:1} == [\\\"\$\`] ]]; then
                ((i++)); c+=${line:i:1}; value+=${line:i:1}
            else
                value+=$c
            fi
        elif [[ $c == [[:space:]] ]]; then
            raw="" value=""
            continue
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == '\' ]]; then
            ((i++)); c+=${line:i:1}; value+=${line:i:1}
        else
            value+=$c
        fi
        raw+=$c
    done
    _tavwire_raw=$raw _tavwire_value=$value _tavwire_quote=$quote
}

# Device entries below the folder of the typed path, names starting with what
# follows the folder (device names match without regard to case).
_tavwire_device_paths() {
    local value=$1 folder lister
    lister=$(command -v tavlist) || return
    if [[ $value == *[\\/]* ]]; then
        local base=${value%[\\/]*}
        folder=${value:0:${#base}+1}
    else
        folder=${value:0:2}
    fi
    local start=${value:${#folder}} line kind=dir
    # Directories first, then files, in at most a second all told. A listing
    # is read-only, so a device that is slow to answer is simply cut off (the
    # programs hold TERM back during an exchange).
    while IFS= read -r line; do
        line=${line%$'\r'}
        if [[ $line == "/" ]]; then kind=file; continue; fi
        [[ -z $line ]] && continue
        if [[ ${line,,} == "${start,,}"* ]]; then
            if [[ $kind == dir ]]; then
                printf '%s\n' "$folder$line\\"
            else
                printf '%s\n' "$folder$line"
            fi
        fi
    done < <(timeout -s KILL 1 bash -c '"$1" /b /a:d /!Q /!V "$2"; echo /
                                        "$1" /b /a:-d /!Q /!V "$2"' tavlist "$lister" "$folder" 2>/dev/null)
}

_tavwire() {
    local cmd=${1##*/} cur=$2 word reply=()
    COMPREPLY=()
    _tavwire_current_word

    if [[ $cmd == tavserve ]]; then
        case ${COMP_WORDS[COMP_CWORD - 1]} in
            --root) compopt -o dirnames 2>/dev/null; return ;;
            --port) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        esac
    fi

    if [[ $_tavwire_value == [A-Za-z]:* && -n $TAVDEV && $cmd != tavserve ]]; then
        # Hand back each path in the quoting of the typed word, less what
        # precedes the part that readline replaces (after a ":" or a quote).
        local prefix=${_tavwire_raw%"$cur"} path quoted
        while IFS= read -r path; do
            case $_tavwire_quote in
                "'") quoted="'$path" ;;
                '"') quoted="\"$path" ;;
                *) printf -v quoted '%q' "$path" ;;
            esac
            [[ $quoted == "$prefix"* ]] && reply+=("${quoted:${#prefix}}")
        done < <(_tavwire_device_paths "$_tavwire_value")
        if ((${#reply[@]})); then
            COMPREPLY=("${reply[@]}")
            # A folder is completed further; no blank after it.
            [[ ${#reply[@]} -gt 1 || ${reply[0]} == *\\ ]] && compopt -o nospace 2>/dev/null
            return
        fi
    fi

    if [[ $cur == -* || ($cmd == tavflags && $cur == [/+]*) ]]; then
        COMPREPLY=($(compgen -W "$(_tavwire_options "$cmd")" -- "$cur"))
        [[ ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
    fi
    # Anything else: bash's own completion of PC paths (complete -o default).
}

complete -o default -o bashdefault -F _tavwire \
    tavlist tavput tavget tavdup tavflags tavmove taverase tavmkdir tavrmdir tavserve
