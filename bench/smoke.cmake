# A short benchmark run: every exchange must succeed and every figure must be printed. How fast it went is never
# checked: speed belongs to the benchmark's reader, not to the tests. First, --help: the usage on standard output and 0.
execute_process(COMMAND ${BENCH} --help RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^usage: exchange_bench BUILD_DIR " OR NOT err STREQUAL "")
  message(FATAL_ERROR "exchange_bench --help: status ${status}, output '${out}', standard error '${err}'")
endif()
execute_process(COMMAND ${BENCH} ${BUILD_DIR} 2 RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exchange_bench ended with status ${status}")
endif()

set(number "[0-9]+\\.[0-9][0-9]")
# CMake's expressions have no counted repeats.
set(timings " +${number} +${number} +${number} +${number} +[0-9]+ KiB +[0-9]+ KiB\n")
set(expected
  "\nbelcade/ostrum${timings}"
  "\nopenssl s_server/s_client${timings}"
  "\nbelcade/ostrum to openssl s_server/s_client: CPU ${number}x, wall ${number}x, peak RSS ${number}x\n")
if(WITH_GNUTLS)
  list(APPEND expected
    "\ngnutls-serv/gnutls-cli${timings}"
    "\nbelcade/ostrum to gnutls-serv/gnutls-cli: CPU ${number}x, wall ${number}x, peak RSS ${number}x\n")
endif()
list(APPEND expected "\nKey exchange group of each pair \\(its ServerHello\\), with the OpenSSL configuration [^\n]+:\n"
  "\nbelcade/ostrum +[0-9A-Za-z]+\n" "\nopenssl s_server/s_client +[0-9A-Za-z]+\n")
if(WITH_GNUTLS)
  list(APPEND expected "\ngnutls-serv/gnutls-cli +[0-9A-Za-z]+\n")
endif()
if(WITH_CALLGRIND)
  set(shares " +${number}% +${number}% +${number}% +${number}% +${number}%\n")
  foreach(program belcade ostrum "openssl s_server" "openssl s_client")
    list(APPEND expected "\n${program} +[0-9]+${shares}")
  endforeach()
  if(WITH_GNUTLS)
    list(APPEND expected "\ngnutls-serv +[0-9]+${shares}" "\ngnutls-cli +[0-9]+${shares}")
  endif()
endif()

foreach(line IN LISTS expected)
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "exchange_bench did not print a line matching '${line}'")
  endif()
endforeach()
