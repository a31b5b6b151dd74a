# The mingw-w64 target that the Windows programs and their OpenSSL are built for: its tools are named after it.
set(MINGW_TRIPLET x86_64-w64-mingw32)
