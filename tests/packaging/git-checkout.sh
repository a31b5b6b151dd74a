# Sourced by the package tests that read git's list of the sources. not_a_git_checkout SOURCE: prints why and
# succeeds when git cannot list the files of SOURCE: git is not installed, or SOURCE is not a git checkout.
not_a_git_checkout() {
  if ! command -v git >/dev/null; then
    echo "git is not installed"
  elif ! git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "$1 is not a git checkout"
  else
    return 1
  fi
}
