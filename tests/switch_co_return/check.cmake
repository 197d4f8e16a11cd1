# Runs scripts/check-switch-co-return.py over coroutines of every shape it must tell apart: a
# co_return directly under a label (refused, wherever it stands in the case) and the shapes that
# keep the value in a scope of its own (accepted), with literals and comments that only look like
# code. Passes when the script names exactly the refused lines and fails.
#
#   cmake -DKORVEL_SOURCE_DIR=... -DWORK_DIR=... -DPYTHON=python3 -P check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Each refused line ends with "// refused".
file(WRITE "${WORK_DIR}/shapes.cpp" [=[
Task<R> first_case(Mode m) {
  switch (m) {
    case Mode::A: co_return R{1};  // refused
    case Mode::B: break;
  }
  co_return R{3};
}
Task<R> later_in_case(Mode m) {
  switch (m) {
    case Mode::B: break;
    case Mode::A:
      log("a");
      co_return make(1);  // refused
    default:
      co_return "text";  // refused
  }
  co_return R{3};
}
Task<R> scoped(Mode m, bool c) {
  switch (m) {
    case Mode::A: {
      co_return R{1};
    }
    case Mode::B:
      if (c) co_return R{2};
      if (c) {
        co_return R{2};
      } else co_return R{4};
      break;
    case Mode::C:
      co_return;
  }
  switch (m) { default: { switch (n) { case 1: co_return R{5}; } } }  // refused
  const char* text = "case X: co_return R{1};";
  // case Y: co_return R{1};
  co_return R{3};
}
]=])
include("${CMAKE_CURRENT_LIST_DIR}/../support/refused_lines.cmake")
expect_refused_lines("${KORVEL_SOURCE_DIR}/scripts/check-switch-co-return.py")
