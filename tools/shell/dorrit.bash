# Bash completion of dorrit-bus, dorrit-router, dorrit-host and dorrit-bridge. The commands
# and options are read from the programs' own --help, so they follow the
# programs; application names come from `dorrit-bus apps` and, after --to,
# --sender and --receiver, also from the live bus (`dorrit-bus names`).

# The long options a help text lists (CLI11's "  -h,--help  ..." lines).
_dorrit_options() {
  "$@" --help 2>/dev/null | sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[A-Za-z0-9][A-Za-z0-9-]*\).*/\2/p'
}

# The subcommands of dorrit-bus's help.
_dorrit_subcommands() {
  "$1" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'
}

# The application names of the catalogue.
_dorrit_apps() {
  "$1" apps 2>/dev/null | awk '!/^#/ && NF >= 2 {print $2}'
}

# The applications on the live bus (the router of --router on the line, else
# $DORRIT_ROUTER), asked with a short time-out; nothing without a router.
_dorrit_live_apps() {
  local prog=$1 router="" i
  for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
    [ "${COMP_WORDS[i]}" = --router ] && router=${COMP_WORDS[i+1]}
  done
  "$prog" --timeout 1 ${router:+--router "$router"} names --json 2>/dev/null |
    sed -n 's/.*"Name" *: *"Business_\([^"]*\)".*/\1/p'
}

# A section of the platform's own table as `dorrit-bus apps Platform` shows
# it: "query keys it answers" or "events it handles".
_dorrit_table() {
  "$1" apps Platform 2>/dev/null | awk -v want="$2" '
    /^  [a-z]/ { on = index($0, "  " want " (") == 1; next }
    on && /^    / { print $1 }'
}

_dorrit_bus() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} prog=${COMP_WORDS[0]}
  local subs cmd="" i args=0
  subs=$(_dorrit_subcommands "$prog")
  for ((i = 1; i < COMP_CWORD; i++)); do
    case " $(echo $subs) " in
      *" ${COMP_WORDS[i]} "*) cmd=${COMP_WORDS[i]}; continue ;;
    esac
    if [ -n "$cmd" ]; then
      case ${COMP_WORDS[i]} in -*) ;; *) case ${COMP_WORDS[i-1]} in -*) ;; *) args=$((args + 1)) ;; esac ;; esac
    fi
  done
  case $prev in
    -o|--output|--junit) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --to|--sender|--receiver)
      COMPREPLY=($(compgen -W "$(_dorrit_apps "$prog"; _dorrit_live_apps "$prog") All" -- "$cur")); return ;;
    --as)
      COMPREPLY=($(compgen -W "$(_dorrit_apps "$prog")" -- "$cur")); return ;;
    --type) COMPREPLY=($(compgen -W "Event Query Ability RegTrace" -- "$cur")); return ;;
    --key|--keys) COMPREPLY=($(compgen -W "$(_dorrit_table "$prog" "query keys it answers")" -- "$cur")); return ;;
    --action) COMPREPLY=($(compgen -W "$(_dorrit_table "$prog" "events it handles") $(_dorrit_table "$prog" "events it raises")" -- "$cur")); return ;;
    --router|--timeout|--param|--count|--duration|--trips|--pipelined|--window|--clients|--platform)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_dorrit_options "$prog" $cmd; [ -z "$cmd" ] || _dorrit_options "$prog")" -- "$cur"))
    return
  fi
  case $cmd in
    "") COMPREPLY=($(compgen -W "$subs" -- "$cur")) ;;
    play|chart|scenario|record|reply) COMPREPLY=($(compgen -f -- "$cur")) ;;
    query) COMPREPLY=($(compgen -W "$(_dorrit_table "$prog" "query keys it answers")" -- "$cur")) ;;
    event) [ $args -eq 0 ] && COMPREPLY=($(compgen -W "$(_dorrit_table "$prog" "events it handles")" -- "$cur")) ;;
    apps) COMPREPLY=($(compgen -W "$(_dorrit_apps "$prog")" -- "$cur")) ;;
    state)
      if [ $args -eq 0 ]; then
        COMPREPLY=($(compgen -W "$(_dorrit_apps "$prog")" -- "$cur"))
      elif [ $args -eq 1 ]; then
        COMPREPLY=($(compgen -W "start stop" -- "$cur"))
      fi ;;
  esac
}

_dorrit_program() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local bus
  bus="$(dirname "${COMP_WORDS[0]}")/dorrit-bus"
  [ -x "$bus" ] || bus=dorrit-bus
  case $prev in
    --plugin|--address-file|--config|--credentials|--ca-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --log-level|--log-console) COMPREPLY=($(compgen -W "trace debug info warn error off" -- "$cur")); return ;;
    --allow-event) COMPREPLY=($(compgen -W "$(_dorrit_table "$bus" "events it handles")" -- "$cur")); return ;;
    --allow-query) COMPREPLY=($(compgen -W "$(_dorrit_table "$bus" "query keys it answers")" -- "$cur")); return ;;
    --broker|--device|--platform|--keepalive|--state-interval|--queue-bound|--reconnect-max|--session-expiry|--router) return ;;
    --address|--listen|--name) return ;;
  esac
  COMPREPLY=($(compgen -W "$(_dorrit_options "${COMP_WORDS[0]}")" -- "$cur"))
}

complete -o bashdefault -o default -F _dorrit_bus dorrit-bus
complete -o bashdefault -o default -F _dorrit_program dorrit-router dorrit-host dorrit-bridge
