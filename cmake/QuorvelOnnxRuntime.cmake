# ONNX Runtime, as scripts/fetch-onnxruntime.sh puts it into
# third_party/onnxruntime (headers in include/, the library in lib/). A tree
# without it fetches it once here. Defines the imported target
# onnxruntime::onnxruntime; programs that link it find the library through
# their run path.
set(QUORVEL_ORT_DIR "${CMAKE_SOURCE_DIR}/third_party/onnxruntime")
set(QUORVEL_ORT_LIBRARY "${QUORVEL_ORT_DIR}/lib/libonnxruntime.so.1")
set(QUORVEL_ORT_HEADER "${QUORVEL_ORT_DIR}/include/onnxruntime_cxx_api.h")

if(NOT EXISTS "${QUORVEL_ORT_LIBRARY}" OR NOT EXISTS "${QUORVEL_ORT_HEADER}")
  message(STATUS "ONNX Runtime is not in third_party/onnxruntime yet: fetching it")
  execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fetch-onnxruntime.sh" RESULT_VARIABLE ort_fetch_result)
  if(NOT ort_fetch_result EQUAL 0 OR NOT EXISTS "${QUORVEL_ORT_LIBRARY}")
    message(FATAL_ERROR "ONNX Runtime is missing: run `bash scripts/fetch-onnxruntime.sh` (needs npm) and configure again")
  endif()
endif()

if(NOT TARGET onnxruntime::onnxruntime)
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${QUORVEL_ORT_LIBRARY}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_ORT_DIR}/include")
endif()
