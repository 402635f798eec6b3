# Run with cmake -P -DREADME=... -DSOURCE=...: fails unless README shows the
# whole of SOURCE as a C++ code block, so the code a reader copies is code
# that builds and is tested.
cmake_minimum_required(VERSION 3.25)

file(READ ${README} readme)
file(READ ${SOURCE} source)
string(FIND "${readme}" "```cpp\n${source}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not show ${SOURCE} as it stands in a ```cpp block")
endif()
