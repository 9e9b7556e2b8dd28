# bash completion for the tavwire programs.
#
# Options after "-"; device paths ("M:\DOCS\NO...") from the device's own
# listing when TAVDEV is set and the device answers within two seconds;
# tavmount's -o keys and mount point; PC paths as bash completes them anyway.
#
# Device names come from another machine, so no byte of one reaches the shell
# unescaped: each is escaped for the quote the cursor is in (none, ' or ").
# A candidate continues what was typed instead of rewriting it, so that
# readline, which replaces the typed word by what all candidates share, never
# erases anything (device names match without regard to case, so candidates
# may differ from the typed text in case).

# The options of each program ("/" starts PC paths too, so "-" is offered).
# The common option's "!" is offered in its long forms, which an interactive
# bash does not take for history expansion.
_tavwire_common="--no-banner --no-progress --quiet --help --version"
_tavwire_options() {
    case $1 in
        tavlist)
            echo "-a: -b -f -l -n -o: -p -q -r -s -w --attributes= --bare --full-path --lower --sort= --pause"
            echo "--recursive --wide --json $_tavwire_common" ;;
        tavput)
            echo "-a -b -f -s -v --recursive --verify --refuse-xattrs --update --dry-run $_tavwire_common" ;;
        tavget) echo "-s -v --recursive --verify --update --dry-run $_tavwire_common" ;;
        taverase) echo "-f --dry-run $_tavwire_common" ;;
        tavflags) echo "/s +r -r +h -h +s -s +a -a $_tavwire_common" ;;
        tavmount) echo "-d -f -o -h --help -V --version" ;;
        tavinfo) echo "--help --version" ;;
        tavserve)
            echo "--port --root --max-bps --max-frame --codepage --size-unit --text1 --text2"
            echo "--utc-offset --label --fault --verbose --help --version" ;;
        *) echo "$_tavwire_common" ;;
    esac
}

# tavmount's -o keys: FUSE's usual ones and the mount's own.
_tavwire_mount_keys="allow_other allow_root auto_unmount ro rw noatime noexec cache_size= cache_timeout= verify"

# Reads the line up to the cursor as the shell will (readline also splits
# words at ":" and "=", which would cut a device path in two). Sets, for the
# word under the cursor: _tavwire_raw (its text, quotes included),
# _tavwire_value (what the shell makes of it), _tavwire_quote (the quote open
# at the cursor: ', " or nothing), _tavwire_closed (the last quote closed in
# it) and _tavwire_closed_at (where in the text that quote's end is),
# _tavwire_pending (1 when it ends in a backslash that escapes nothing yet;
# the value then ends in that backslash), _tavwire_name_at (where in the text
# the value's last path component begins); and _tavwire_prev, the value of
# the word before it.
_tavwire_current_word() {
    local line=${COMP_LINE:0:COMP_POINT} i c closed quote="" pending="" raw="" value="" prev=""
    local at=0 last="" last_at=0
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1} closed=""
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote="" closed=$c; else value+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote="" closed=$c
            elif [[ $c == '\' ]] && ((i + 1 == ${#line})); then
                value+=$c pending=1
            elif [[ $c == '\' && ${line:i+1:1} == [\\\"\$\`$'\n'] ]]; then
                ((i++)); c+=${line:i:1}; value+=${line:i:1}
            else
                value+=$c
            fi
        elif [[ $c == [[:space:]] ]]; then
            [[ -n $raw ]] && prev=$value
            raw="" value="" at=0 last="" last_at=0
            continue
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == '\' ]] && ((i + 1 == ${#line})); then
            value+=$c pending=1
        elif [[ $c == '\' ]]; then
            ((i++)); c+=${line:i:1}; value+=${line:i:1}
        else
            value+=$c
        fi
        raw+=$c
        [[ $value == *[\\/:] ]] && at=${#raw}
        [[ -n $closed ]] && last=$closed last_at=${#raw}
    done
    _tavwire_raw=$raw _tavwire_value=$value _tavwire_quote=$quote _tavwire_pending=$pending
    _tavwire_closed=$last _tavwire_closed_at=$last_at _tavwire_name_at=$at _tavwire_prev=$prev
}

# Sets _tavwire_escaped to TEXT as it must be typed inside QUOTE (', " or
# nothing) to mean TEXT, leaving that quote open.
_tavwire_escape() {
    local quote=$1 text=$2 out="" c i
    if [[ $quote == "'" ]]; then
        out=${text//\'/\'\\\'\'}
    else
        for ((i = 0; i < ${#text}; i++)); do
            c=${text:i:1}
            if [[ $quote == '"' ]]; then
                case $c in
                    [\\\"\$\`]) out+=\\$c ;;
                    # History expansion sees "!" even after a backslash.
                    !) out+=\"\'!\'\" ;;
                    *) out+=$c ;;
                esac
            else
                case $c in
                    [A-Za-z0-9._+,:@%/=-]) out+=$c ;;
                    $'\n') out+=\$\'\\n\' ;;
                    [[:ascii:]]) out+=\\$c ;;
                    *) out+=$c ;;  # characters beyond ASCII mean nothing to the shell
                esac
            fi
        done
    fi
    _tavwire_escaped=$out
}

# Adds to COMPREPLY the word KEEP continued by TEXT, in the quote the cursor
# is in (or, when REOPEN names a quote, in that quote, reopened and closed by
# the candidate itself). Readline closes a quote it saw open when the
# candidate does not end in that quote character, and leaves it alone when
# it does; the candidate is made to end either open or closed accordingly.
_tavwire_add() {
    local keep=$1 text=$2 reopen=${3-} quote=${3:-$_tavwire_quote}
    _tavwire_escape "$quote" "$text"
    local add=$_tavwire_escaped
    # A backslash left waiting at the end stands for itself: pair it.
    if [[ -n $_tavwire_pending ]]; then
        [[ -z $quote || $add == [\\\"\$\`$'\n']* ]] && add=\\$add
    fi
    if [[ -n $reopen || ( -n $quote && $add == *"$quote" ) ]]; then
        if [[ $quote == "'" && $add == *"'" ]]; then
            add=${add%"'"}    # '\'' at the end: stop after the escaped quote
        else
            add+=$quote
        fi
    fi
    # Readline takes an opening quote right before the word for the
    # candidate's own when the candidate starts with it.
    [[ -z $keep && -z $reopen && -n $quote && $add == "$quote"* ]] && add=$quote$add
    COMPREPLY+=("$keep$add")
}

# The entries of the device folder FOLDER whose names begin with START
# (without regard to case): names in _tavwire_names, "d" (folder) or "f" in
# _tavwire_kinds. One listing, ended after two seconds (TERM, then KILL a
# second later: a listing only reads); one cut short offers nothing, as a
# name missing from it could make another look like the only match. The
# user's DIRCMD and TAVOPT could change the listing's form or make it wait
# for a key, so they are left out.
_tavwire_device_entries() {
    local folder=$1 start=$2 lister line name="" kind="" whole=""
    local entry='^([0-9]{2}-[0-9]{2}-[0-9]+   [0-9]{2}:[0-9]{2})?   ( *<DIR>| *-?[0-9]+)  '
    local summary=$'^ *[0-9]+ file[s ]\t'
    _tavwire_names=() _tavwire_kinds=()
    lister=$(type -P tavlist) || return 1
    # The full listing marks folders with <DIR>; a line that is no entry line
    # continues the name before it (a name holding a line end).
    while :; do
        IFS= read -r line
        local more=$?
        if ((more == 0)) && [[ -n $kind && ! $line =~ $entry && ! $line =~ $summary ]]; then
            name+=$'\n'$line
            continue
        fi
        if [[ -n $kind && ${name,,} == "${start,,}"* ]]; then
            _tavwire_names+=("$name") _tavwire_kinds+=("$kind")
        fi
        ((more == 0)) || break
        [[ $line =~ $summary ]] && whole=1 && break
        if [[ $line =~ $entry ]]; then
            name=${line:${#BASH_REMATCH[0]}} kind=f
            [[ ${BASH_REMATCH[2]} == *'<DIR>' ]] && kind=d
        fi
    done < <(timeout -k 1 2 env -u DIRCMD -u TAVOPT "$lister" /!V /!Q "$folder" </dev/null 2>/dev/null)
    [[ -n $whole ]] && ((${#_tavwire_names[@]}))
}

# Completes the device path under the cursor; CUR is the text readline
# replaces (the end of the word). Fails when there is nothing to offer.
_tavwire_complete_device() {
    local cur=$1 value=$_tavwire_value folder start
    # Readline's word must be the end of the shell word, or keeping it would
    # not keep what was typed.
    [[ $_tavwire_raw == *"$cur" ]] || return 1
    if [[ $value == *[\\/]* ]]; then
        local base=${value%[\\/]*}
        folder=${value:0:${#base}+1}
    else
        folder=${value:0:2}
    fi
    start=${value:${#folder}}
    _tavwire_device_entries "$folder" "$start" || return 1

    # When every match spells the typed part of its name alike, that part
    # takes the device's spelling (it is typed plainly, and so can be
    # replaced); otherwise it stays as typed and each match continues it.
    local keep=$cur from=${#start} n typed=${_tavwire_raw:_tavwire_name_at} alike=1
    for n in "${_tavwire_names[@]}"; do
        # test, not [[: the user's nocasematch must not make names alike.
        test "${n:0:${#start}}" = "${_tavwire_names[0]:0:${#start}}" || alike=""
    done
    if [[ -n $alike && $typed != *[\'\"\\]* && $cur == *"$typed" ]]; then
        keep=${cur:0:${#cur}-${#typed}} from=0
    fi
    # Right after a closing quote the quote is opened again: one quoting
    # style for the whole path.
    local reopen=""
    if [[ -n $keep && $((${#_tavwire_raw} - ${#cur} + ${#keep})) == "$_tavwire_closed_at" ]]; then
        reopen=$_tavwire_closed keep=${keep%?}
    fi
    local i rest
    for i in "${!_tavwire_names[@]}"; do
        rest=${_tavwire_names[i]:from}
        [[ ${_tavwire_kinds[i]} == d ]] && rest+=\\
        _tavwire_add "$keep" "$rest" "$reopen"
    done
    # A folder is completed further: no blank after it.
    [[ ${#COMPREPLY[@]} -gt 1 || ${_tavwire_kinds[0]} == d ]] && compopt -o nospace 2>/dev/null
    return 0
}

# Completes a key of tavmount's -o list (after its last comma); a value is
# not completed, and never as a PC path.
_tavwire_complete_mount_key() {
    local cur=$1 part=${2##*,} key
    compopt +o default +o bashdefault 2>/dev/null
    [[ $part == *=* || $_tavwire_raw != *"$cur" ]] && return
    for key in $_tavwire_mount_keys; do
        [[ $key == "$part"* ]] && _tavwire_add "$cur" "${key:${#part}}"
    done
    [[ ${#COMPREPLY[@]} -gt 1 || ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
}

_tavwire() {
    local cmd=${1##*/} cur=$2
    COMPREPLY=()
    _tavwire_current_word

    case $cmd in
        tavserve)
            case $_tavwire_prev in
                --root) compopt -o dirnames 2>/dev/null; return ;;
                --port) return ;;  # a PC path: bash's own completion
            esac ;;
        tavmount)
            if [[ $_tavwire_prev == -o ]]; then
                _tavwire_complete_mount_key "$cur" "$_tavwire_value"
                return
            elif [[ $_tavwire_value == -o?* ]]; then
                _tavwire_complete_mount_key "$cur" "${_tavwire_value:2}"
                return
            elif [[ $cur != -* ]]; then
                compopt -o dirnames 2>/dev/null  # the mount point
                return
            fi ;;
        tavinfo) ;;  # its one argument is a port: a PC path
        *)
            if [[ $_tavwire_value == [A-Za-z]:* && -n ${TAVDEV-} ]]; then
                _tavwire_complete_device "$cur" && return
            fi ;;
    esac

    if [[ $cur == -* || ($cmd == tavflags && $cur == [/+]*) ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_tavwire_options "$cmd")" -- "$cur")
        [[ ${COMPREPLY[0]-} == *[:=] ]] && compopt -o nospace 2>/dev/null
    fi
    # Anything else: bash's own completion of PC paths (complete -o default).
}

complete -o default -o bashdefault -F _tavwire \
    tavlist tavput tavget tavdup tavflags tavmove taverase tavmkdir tavrmdir tavserve tavmount tavinfo
