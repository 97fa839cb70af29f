# bash completion for norvakit. Commands and each command's options are read
# from the program's own --help, class names from `norvakit list`, so that
# they follow the program installed.
_norvakit() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} prog=${COMP_WORDS[0]}
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  COMPREPLY=()
  if [[ -z $command ]]; then
    local commands
    commands=$("$prog" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  case $prev in
    -o | --output | --binaural | --score | --hrtf)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --path)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
  esac
  if [[ $cur == -* ]]; then
    local options
    options=$("$prog" "$command" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' ' ')
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # The box text comes first after the command.
  if [[ $prev == "$command" && $command != list && $command != demo ]]; then
    local classes
    classes=$("$prog" list 2>/dev/null | cut -d ' ' -f 1)
    COMPREPLY=($(compgen -W "$classes" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _norvakit norvakit
