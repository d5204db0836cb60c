# 32-bit Linux programs (g++ -m32, from Debian's g++-multilib) run through qemu-i386: the
# engine's and tavunzip's suites at the word size of the shipped i686 build, on any x86_64
# machine, even one whose kernel runs no 32-bit code (qemu translates every instruction).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
# Every program is one static executable: qemu then needs neither the 32-bit loader nor 32-bit
# shared libraries from the system, and no run spends its start translating the loader's
# relocation work (the end-to-end tests start tavunzip hundreds of times). Not a static PIE, as
# tavunzip is elsewhere: i386's C library cannot make one with OpenSSL's libcrypto, whose
# fortified calls reach an IFUNC from code that is not position-independent.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
set(TAV_NO_STATIC_PIE ON)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-i386-static)
