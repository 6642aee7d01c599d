# Bash completion of dorrit-fleet. Commands and options are read from the
# program's own --help, so they follow the program; `forget` completes the
# device ids the broker of the line (--broker) holds.

_dorrit_fleet_options() {
  "$@" --help 2>/dev/null | sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[A-Za-z0-9][A-Za-z0-9-]*\).*/\2/p'
}

_dorrit_fleet() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} prog=${COMP_WORDS[0]}
  local cmd="" broker="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      list|forget) cmd=${COMP_WORDS[i]} ;;
      --broker) broker=${COMP_WORDS[i+1]} ;;
    esac
  done
  case $prev in
    --config|--credentials|--ca-file|--token-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --broker|--listen|--keepalive|--reconnect-max|--max-rooms|--max-streams) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_dorrit_fleet_options "$prog" $cmd; [ -z "$cmd" ] || _dorrit_fleet_options "$prog")" -- "$cur"))
    return
  fi
  case $cmd in
    "") COMPREPLY=($(compgen -W "list forget" -- "$cur")) ;;
    forget)
      [ -n "$broker" ] || return
      COMPREPLY=($(compgen -W "$(timeout 5 "$prog" list --broker "$broker" 2>/dev/null | awk 'NR > 1 && NF >= 2 && $0 !~ / device\(s\)$/ {print $1}')" -- "$cur")) ;;
  esac
}
complete -F _dorrit_fleet dorrit-fleet
