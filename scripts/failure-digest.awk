# Prints, for each failed case of a CTest log (Testing/Temporary/LastTest.log), its name and
# the lines that tell why: each GoogleTest failure with the lines after it, sanitizer reports
# and timeouts. The run's output can be long; this is what its end needs to show.
function flush() {
  if (failed && name != "") {
    print "--- " name
    printf "%s", kept
    if (kept == "") print "  (no failure line; see the case's output)"
  }
  name = ""; kept = ""; lines = 0; after = 0; failed = 0
}
/^[0-9]+\/[0-9]+ Testing: / { flush(); name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
/^Test Failed\.$/ || /^Test time .*Timeout/ || /\*\*\*Timeout/ { failed = 1 }
/: Failure$/ || /runtime error:/ || /ERROR: (Address|Leak)Sanitizer/ || /WARNING: ThreadSanitizer/ {
  after = 8
}
after > 0 && lines < 60 { kept = kept "  " $0 "\n"; lines++; after-- }
END { flush() }
