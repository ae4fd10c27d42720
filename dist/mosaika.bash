# bash completion for mosaika: the machine options with their values, the
# viewer's options, and JPEG files (any case) or directories.

_mosaika_values() {
    case $1 in
        --display) echo auto window terminal none ;;
        --terminal-graphics) echo auto kitty sixel blocks ;;
        --console) echo utf8 sjis ;;
        --board) echo 0 1 2 3 4 5 ;;
        --zoom) echo 1 2 3 4 5 6 7 8 ;;
        --port-offset) echo 0 2 4 6 8 10 12 14 ;;
        --chip) echo 0xA8 0x98 ;;
        --vendor) echo 0xFA 0xB2 ;;
        --vram) echo 1 2 4 ;;
        --ems) echo 2048 1024 256 64 0 none ;;
        --ems-version) echo 3.2 4.0 ;;
        --ems-fail) echo 40h:1 41h:1 42h:1 43h:1 44h:1 45h:1 46h:1 ;;
        --keys) echo return space esc tab up down left right ctrl+c stop ;;
    esac
}

# Directories, and files whose names end in .jpg or .jpeg whatever their case.
_mosaika_files() {
    local IFS=$'\n' f
    compopt -o filenames 2>/dev/null
    for f in $(compgen -f -- "$1"); do
        if [[ -d $f ]]; then
            COMPREPLY+=("$f")
        else
            case ${f,,} in *.jpg | *.jpeg) COMPREPLY+=("$f") ;; esac
        fi
    done
}

_mosaika() {
    COMPREPLY=()
    # The word up to the cursor as the user typed it: bash splits --name=value at '='.
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local machine="--display= --zoom= --terminal-graphics= --console= --board= --port-offset= --chip=
        --vendor= --vram= --no-board --ems= --ems-version= --ems-fail= --far-memory= --keys= --snapshot=
        --dump-vram= --trace-ports= --as-is --upright --help --version"
    local viewer="-m0 -m1 -m2 -m3 -m5 -m6 -m8 -d0 -d1 -d2 -d3 -d4 -d5 -d6 -l -o -c0 -c1 -c2
        -i0 -i1 -i2 -i3 -i5 -w0 -w1 -y -?"
    case $cur in
        --*=*)
            local name=${cur%%=*} value=${cur#*=} prefix=
            # Where '=' ends a word for bash, the reply is only what follows it.
            [[ $COMP_WORDBREAKS == *=* ]] || prefix=$name=
            case $name in
                --snapshot | --dump-vram | --trace-ports)
                    local IFS=$'\n' f
                    compopt -o filenames 2>/dev/null
                    for f in $(compgen -f -- "$value"); do COMPREPLY+=("$prefix$f"); done
                    ;;
                *)
                    local v
                    for v in $(compgen -W "$(_mosaika_values "$name")" -- "$value"); do
                        COMPREPLY+=("$prefix$v")
                    done
                    ;;
            esac
            ;;
        --*)
            COMPREPLY=($(compgen -W "$machine" -- "$cur"))
            # An option that takes a value goes on at its '='.
            [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
            ;;
        -*)
            COMPREPLY=($(compgen -W "$viewer" -- "$cur"))
            ;;
        *)
            _mosaika_files "$cur"
            ;;
    esac
}
complete -F _mosaika mosaika
