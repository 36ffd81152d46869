#!/usr/bin/env bash
# Sets Nookery up on a Debian 12 machine and either starts it or runs every test.
#
#   scripts/setup.sh        install what is missing, build, start a local PostgreSQL cluster in var/,
#                           write .env if there is none, create the first account, start the service
#   scripts/setup.sh test   the same set-up, then every test (also under ASan+UBSan)
#   scripts/setup.sh stop | status | restart
#                           the service and its local cluster: system units where systemd runs,
#                           else the background processes the set-up started
#
# Safe to run again: each step only does what is not done yet. Works as root and as a normal user
# (with sudo for the package installs).
set -euo pipefail

MODE="${1:-run}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/lib.sh
source "$ROOT/scripts/lib.sh"

case "$MODE" in
  run | test) ;;
  stop)
    stop_all
    exit 0
    ;;
  status)
    status_all
    exit $?
    ;;
  restart)
    restart_all
    exit 0
    ;;
  *)
    echo "usage: scripts/setup.sh [run|test|stop|status|restart]" >&2
    exit 2
    ;;
esac
export NOOKERY_MODE="$MODE"

step "Installing missing packages"
install_packages "$MODE"
provide_node

step "Installing npm packages"
install_node_modules

step "Building the web app"
build_web_app

step "Building"
build_tree "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOOKERY_BENCH=ON

step "Local PostgreSQL cluster"
write_env_file
start_local_cluster
apply_schema
create_first_user
install_logrotate

if [[ "$MODE" == "run" ]]; then
  step "Starting the service"
  start_for_good
  exit 0
fi

step "Unit, database, HTTP and mail tests"
run_tests "$ROOT/build/release"

step "The same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build_tree "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DNOOKERY_SANITIZE=ON -DNOOKERY_BENCH=OFF
run_tests "$ROOT/build/asan"

step "Fuzz targets (short runs)"
run_fuzz_smoke

step "Smoke test of the installed service"
smoke_test_service

echo
echo "All tests passed."
