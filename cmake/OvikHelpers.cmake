# One helper per kind of target, so that every library, test, fuzz target and
# benchmark is declared the same way.

# With OVIK_UNITY the sources of each library are compiled a few at a time in
# one translation unit, so that the headers they share are read once per batch
# instead of once per file. scripts/test turns it on for the full build; an
# everyday build leaves it off, so that a change recompiles only its own file.
function(ovik_unity target)
  if(OVIK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# ovik_unity_apart(<root> <folder> <source> [<folder> <source> ...])
#   Keeps each named source (a folder below <root> that makes a target, and a
#   source within it) out of the unity batches. A folder left out of this tree
#   (OVIK_SKIP) has no build folder and is passed over.
function(ovik_unity_apart root)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${root})
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} dir)
    list(GET pairs ${j} file)
    if(IS_DIRECTORY ${CMAKE_BINARY_DIR}/${rel}/${dir})
      set_source_files_properties(${root}/${dir}/${file} DIRECTORY ${root}/${dir}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Test programs are batched the same way with OVIK_UNITY: a test source is
# mostly GoogleTest and Qt code instantiated again in every file, and a batch
# instantiates it once (a batch of seven test files compiles in a third of the
# time the files take one by one). A test source included into a batch reads
# to GCC as a header, so fixtures in anonymous namespaces would warn that the
# generated test classes derive from them; in a batch that is what is meant.
function(ovik_unity_tests target)
  if(OVIK_UNITY)
    ovik_unity(${target})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
#
# The floors of the tree, lowest first. A library links and includes only
# libraries of its own floor or of floors below it (ovik_check_layers).
#   platform  the system layers and the standalone engines (no client code)
#   base      shared client code: frames, XML, codecs, events, settings,
#             the relay, the history manager's logic
#   session   the IM session, stanza readers, message flow, directory,
#             window pools and the application
#   widgets   the skin engine, front-end base, controls, rich text, faces
#   views     the contact views of the main window
#   windows   the client's windows and the history manager's
#   program   the assembly of the programs, and test support
set(OVIK_LAYERS platform base session widgets views windows program)

# ovik_target_source_paths(<out> <target>)
#   The absolute paths of <target>'s own sources (generator expressions left
#   out).
function(ovik_target_source_paths out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(paths)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "^\\$<")
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
      list(APPEND paths ${path})
    endif()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# ovik_sources_use_qt(<out> <source>...)
#   <out> is ON when one of the sources includes a Qt header.
function(ovik_sources_use_qt out)
  set(${out} OFF PARENT_SCOPE)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(path MATCHES "\\.cpp$" AND EXISTS ${path})
      file(STRINGS ${path} qt REGEX "^#include <Q" LIMIT_COUNT 1)
      if(qt)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# In the unity build the static libraries also share precompiled headers: the
# standard library and, for the libraries whose sources use Qt, Qt's core,
# GUI and widget headers. Parsing those made up about half of each batch's
# compile time. Each set is compiled once by a target of its own, with the
# libraries' own flags and without Qt's module defines (a library adds those
# it links), and reused by every library of its flavour. The everyday build
# leaves them out, so that a missing include still shows there.
set(OVIK_LIB_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <filesystem> <fstream> <functional> <list> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(OVIK_LIB_PCH_QT <QtCore/QtCore> <QtGui/QtGui> <QtWidgets/QtWidgets>)
# GCC maps the whole of a precompiled header into every translation unit that
# uses it and touches most of its pages, so each of the hundred or so Qt
# translation units paid for all three modules' headers (a 300 MB header)
# whether it used them or not; the page faults of that load were a large
# part of the release tree's system time. With GCC the Qt set holds only the
# Qt headers the libraries include most (about 200 MB with the standard
# headers); a source that includes another one reads it as text. Clang reads
# a precompiled header lazily, so it keeps the whole modules.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(OVIK_LIB_PCH_QT
    <QAbstractButton> <QAction> <QApplication> <QBuffer> <QButtonGroup> <QCheckBox> <QCloseEvent>
    <QColor> <QComboBox> <QContextMenuEvent> <QCoreApplication> <QCursor> <QDialog> <QEvent> <QFile>
    <QFileDialog> <QFileInfo> <QFont> <QFontMetrics> <QGridLayout> <QGroupBox> <QGuiApplication>
    <QHBoxLayout> <QHeaderView> <QIcon> <QImage> <QImageReader> <QKeyEvent> <QLabel> <QLineEdit>
    <QListWidget> <QMenu> <QMessageBox> <QMetaObject> <QMimeData> <QMouseEvent> <QObject> <QPainter>
    <QPainterPath> <QPixmap> <QPlainTextEdit> <QPoint> <QPointer> <QPushButton> <QRadioButton> <QRect>
    <QResizeEvent> <QScreen> <QScrollBar> <QString> <QStyle> <QStyledItemDelegate> <QTextBlock>
    <QTextBlockFormat> <QTextCharFormat> <QTextCursor> <QTextDocument> <QTextEdit> <QThread> <QTimer>
    <QToolTip> <QTreeWidget> <QUrl> <QVBoxLayout> <QWidget>)
endif()
function(ovik_library_pch target)
  ovik_target_source_paths(paths ${target})
  ovik_sources_use_qt(qt ${paths})
  set(flavour std)
  if(qt)
    set(flavour qt)
  endif()
  # Symbol visibility is part of what a precompiled header was made with:
  # libraries that hide their symbols (the parts of plug-ins) have their own.
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  if(visibility STREQUAL "hidden")
    set(flavour ${flavour}_hidden)
  endif()
  set(pch ovik_lib_pch_${flavour})
  if(NOT TARGET ${pch})
    set(main ${CMAKE_BINARY_DIR}/lib_pch/${flavour}.cpp)
    if(NOT EXISTS ${main})
      file(WRITE ${main} "// The precompiled headers' own translation unit.\n")
    endif()
    add_library(${pch} STATIC EXCLUDE_FROM_ALL ${main})
    set(headers ${OVIK_LIB_PCH_STD})
    if(qt)
      foreach(module Core Gui Widgets)
        target_include_directories(${pch} SYSTEM PRIVATE
          $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
      list(APPEND headers ${OVIK_LIB_PCH_QT})
      # Qt's headers read QT_NO_DEBUG, which Qt's targets define outside a
      # Debug build; a header made without it is not used by their users.
      target_compile_definitions(${pch} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
    endif()
    if(visibility STREQUAL "hidden")
      set_target_properties(${pch} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    target_precompile_headers(${pch} PRIVATE ${headers})
    ovik_pch_launcher(${pch})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  ovik_pch_launcher(${target})
endfunction()

# ovik_apply_library_pch()
#   Gives every static library and the fuzz targets' corpus objects their
#   precompiled headers (see above), once the whole tree is declared and each
#   library's own settings are known.
function(ovik_apply_library_pch)
  if(NOT OVIK_UNITY)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY OVIK_LIBRARIES)
  get_property(corpus GLOBAL PROPERTY OVIK_CORPUS_TARGETS)
  list(TRANSFORM corpus APPEND _corpus)
  foreach(library IN LISTS libraries corpus)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      ovik_library_pch(${library})
    endif()
  endforeach()
endfunction()

# ovik_check_headers()
#   Compiles every header of the tree's libraries and test programs on its
#   own, one translation unit each, without precompiled headers or batches.
#   The unity build (and its precompiled Qt and standard headers) lets a
#   header that misses an include compile because a neighbour of its batch
#   included it first; the same header then breaks the everyday build of a
#   source that includes it alone. A header belongs to the target (or the
#   targets) declared in the deepest folder above it, and is compiled with
#   their include folders and definitions. Part of the unity build, where
#   nothing else would catch such a header.
function(ovik_check_headers)
  if(NOT OVIK_UNITY)
    return()
  endif()
  get_property(owners GLOBAL PROPERTY OVIK_HEADER_OWNERS)
  set(dirs)
  foreach(owner IN LISTS owners)
    get_target_property(dir ${owner} SOURCE_DIR)
    list(APPEND dirs ${dir})
    string(MAKE_C_IDENTIFIER "${dir}" key)
    set_property(GLOBAL APPEND PROPERTY OVIK_HEADER_OWNERS_${key} ${owner})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  # Deepest folders first, so that a header goes to the nearest folder that
  # declares a target.
  set(keyed)
  foreach(dir IN LISTS dirs)
    string(LENGTH "${dir}" length)
    math(EXPR rank "100000 - ${length}")
    list(APPEND keyed "${rank}|${dir}")
  endforeach()
  list(SORT keyed)
  set(claimed)
  set(index 0)
  foreach(entry IN LISTS keyed)
    string(REGEX REPLACE "^[0-9]+\\|" "" dir "${entry}")
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/*.h)
    set(mine)
    foreach(header IN LISTS headers)
      if(NOT header IN_LIST claimed)
        list(APPEND mine ${header})
      endif()
    endforeach()
    list(APPEND claimed ${mine})
    if(NOT mine)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${dir}" key)
    get_property(dir_owners GLOBAL PROPERTY OVIK_HEADER_OWNERS_${key})
    set(units)
    foreach(header IN LISTS mine)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${header})
      string(MAKE_C_IDENTIFIER "${rel}" unit)
      set(unit ${CMAKE_BINARY_DIR}/header_check/${unit}.cpp)
      set(text "#include \"${header}\"\n")
      if(EXISTS ${unit})
        file(READ ${unit} old)
      else()
        set(old "")
      endif()
      if(NOT old STREQUAL text)
        file(WRITE ${unit} "${text}")
      endif()
      list(APPEND units ${unit})
    endforeach()
    set(check ovik_header_check_${index})
    math(EXPR index "${index} + 1")
    add_library(${check} OBJECT ${units})
    # Header-only fixtures stand on what their users link; their folder names
    # it (OVIK_HEADER_CHECK_LINKS, a folder property).
    get_property(links DIRECTORY ${dir} PROPERTY OVIK_HEADER_CHECK_LINKS)
    target_link_libraries(${check} PRIVATE ${links})
    foreach(owner IN LISTS dir_owners)
      target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>)
      target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>)
    endforeach()
    # Headers only declare: the units are compiled for syntax and semantics
    # only (cmake/syntax_only.sh), with neither code nor debug information,
    # and keep the sanitizers' checks out.
    target_compile_options(${check} PRIVATE -O0 -fno-sanitize=all)
    set_target_properties(${check} PROPERTIES
      CXX_COMPILER_LAUNCHER "${CMAKE_SOURCE_DIR}/cmake/syntax_only.sh;${CMAKE_CXX_COMPILER_LAUNCHER}")
    if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
      set_target_properties(${check} PROPERTIES CXX_COMPILER_LAUNCHER "${CMAKE_SOURCE_DIR}/cmake/syntax_only.sh")
    endif()
  endforeach()
endfunction()

# ovik_add_library(<name> [STATIC|SHARED] LAYER <floor> SOURCES ... [PUBLIC_LIBS ...]
#                  [PRIVATE_LIBS ...] [OUTPUT_NAME <name>])
#   Makes target ovik_<name> with alias Ovik::<Name> on the given floor of
#   OVIK_LAYERS. Public headers live in <folder>/include and are included as
#   "<subfolder>/<header>.h"; everything else in the folder is private to it.
function(ovik_add_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED" "OUTPUT_NAME;ALIAS;LAYER" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT ARG_LAYER IN_LIST OVIK_LAYERS)
    message(FATAL_ERROR "ovik_${name}: LAYER must be one of ${OVIK_LAYERS}, not '${ARG_LAYER}'")
  endif()
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  endif()
  add_library(ovik_${name} ${kind} ${ARG_SOURCES})
  ovik_unity(ovik_${name})
  if(ARG_ALIAS)
    add_library(Ovik::${ARG_ALIAS} ALIAS ovik_${name})
  else()
    string(SUBSTRING ${name} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${name} 1 -1 rest)
    add_library(Ovik::${first}${rest} ALIAS ovik_${name})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(ovik_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(ovik_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ovik_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(ovik_${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(ovik_${name} PROPERTIES OVIK_LAYER ${ARG_LAYER})
  set_property(GLOBAL APPEND PROPERTY OVIK_LIBRARIES ovik_${name})
  set_property(GLOBAL APPEND PROPERTY OVIK_HEADER_OWNERS ovik_${name})
  if(kind STREQUAL SHARED)
    # Shared libraries export only what is marked with OVIK_EXPORT.
    set_target_properties(ovik_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                  VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# ovik_link_host_layers(<shared target> WHOLE <static library>... HOST <library>...)
#   A shared library that is a part of its host program (the client's tray
#   extension, the service's relay) takes the static libraries of WHOLE into
#   itself, every object, but not what they link: the layers named in HOST
#   (the platform layer, the shared client code) are the host's. Their
#   references stay open in the library and are bound to the program's copy
#   when it is loaded, so a process holds one copy of each layer, with one
#   log, one set of settings and one window registry. HOST becomes part of
#   the library's link interface, so every program that links the library
#   links those layers, and the program's link fails if one is missing.
#   Plug-ins loaded into programs of other makers (libFerrin.so and the like)
#   keep a hidden copy instead (--exclude-libs).
function(ovik_link_host_layers target)
  cmake_parse_arguments(ARG "" "" "WHOLE;HOST" ${ARGN})
  set(archives)
  foreach(lib IN LISTS ARG_WHOLE)
    # The usage requirements evaluate over what the library links, so the
    # headers of the host's layers are found without linking those layers.
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  add_dependencies(${target} ${ARG_WHOLE})
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
                                  INTERFACE ${ARG_HOST})
endfunction()

# ovik_check_layers()
#   Called once every library is declared. Fails the configure step when a
#   library links one on a higher floor, and writes the manifest from which
#   scripts/check_layers.py checks the includes at build time (target
#   layer_check, part of every build, and the test of the same name).
function(ovik_check_layers)
  get_property(libraries GLOBAL PROPERTY OVIK_LIBRARIES)
  set(errors "")
  set(manifest "")
  foreach(lib IN LISTS libraries)
    get_target_property(layer ${lib} OVIK_LAYER)
    list(FIND OVIK_LAYERS ${layer} floor)
    get_target_property(links ${lib} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    foreach(dep IN LISTS links)
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(real ${dep} ALIASED_TARGET)
      if(NOT real)
        set(real ${dep})
      endif()
      get_target_property(dep_layer ${real} OVIK_LAYER)
      if(NOT dep_layer)
        continue()
      endif()
      list(FIND OVIK_LAYERS ${dep_layer} dep_floor)
      if(dep_floor GREATER floor)
        string(APPEND errors "\n  ${lib} (${layer}) links ${real} (${dep_layer})")
      endif()
    endforeach()
    get_target_property(dir ${lib} SOURCE_DIR)
    get_target_property(includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    ovik_target_source_paths(paths ${lib})
    list(JOIN paths ";" paths)
    string(APPEND manifest "${lib}\t${floor}\t${dir}\t${includes}\t${paths}\n")
  endforeach()
  if(errors)
    message(FATAL_ERROR "Libraries that link a higher floor (OVIK_LAYERS: ${OVIK_LAYERS}):${errors}")
  endif()
  set(manifest_file ${CMAKE_BINARY_DIR}/layers.tsv)
  file(WRITE ${manifest_file}.new "${manifest}")
  file(COPY_FILE ${manifest_file}.new ${manifest_file} ONLY_IF_DIFFERENT)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Rescanned whenever a source or header of the tree changes.
  file(GLOB_RECURSE scanned CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/platform/*.cpp
    ${CMAKE_SOURCE_DIR}/client/*.h ${CMAKE_SOURCE_DIR}/client/*.cpp
    ${CMAKE_SOURCE_DIR}/history/*.h ${CMAKE_SOURCE_DIR}/history/*.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/layer_check.stamp)
  set(command ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${manifest_file} ${CMAKE_SOURCE_DIR})
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${command}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${manifest_file} ${scanned}
    COMMENT "Checking that no library includes a higher floor"
    VERBATIM)
  add_custom_target(layer_check ALL DEPENDS ${stamp})
  if(OVIK_TESTS)
    add_test(NAME layer_check COMMAND ${command})
  endif()
endfunction()

# ovik_add_program(<name> SOURCES ... [LIBS ...])
#   An executable named exactly <name> (the shipped program name).
function(ovik_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# Environment every test runs in: headless Qt, a private home for all the
# per-user folders, and a private runtime folder. The leak checker does not
# follow the thread-local blocks of loaded libraries through
# __tls_get_addr: the sanitizers of LLVM 14 misread glibc 2.36's table of
# them in some processes that load libraries with thread-local data, and
# the leak check at exit then crashed on a block with bounds of nonsense.
set(OVIK_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(OVIK_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "OVIK_HOME=${OVIK_TEST_HOME}"
  "XDG_RUNTIME_DIR=${OVIK_TEST_HOME}/run"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp"
  "OVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "OVIK_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
file(MAKE_DIRECTORY ${OVIK_TEST_HOME}/run)
file(CHMOD ${OVIK_TEST_HOME}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Test programs share precompiled headers: GoogleTest, the standard library
# and, for the programs whose sources use Qt, Qt's widget headers. Each set is
# compiled once, by a target of its own, and reused by every test program
# (REUSE_FROM); every program of the Qt set compiles with QT_NO_KEYWORDS, as
# its header target does. A program whose flags still differ gets a warning
# from -Winvalid-pch and reads the headers as text, so the build stays correct.
# Every test and header target compiles with -fPIC, which Qt asks of the code
# that uses it, so that programs with and without Qt match their header target.
set(OVIK_TEST_PCH_STD
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <thread> <unordered_map> <utility> <vector>
  <gtest/gtest.h> <gmock/gmock.h>)
set(OVIK_TEST_PCH_QT
  <QApplication> <QCoreApplication> <QDir> <QFile> <QImage> <QLabel> <QLineEdit> <QObject> <QPainter>
  <QPushButton> <QString> <QTimer> <QWidget>)

# In a debug build the tests' own sources are compiled without optimisation:
# most of a test is set-up and checks that run once, and optimising the many
# small functions GoogleTest and the sanitizers generate took longer than
# anything else in the build. The libraries under test keep the build's flags.
# The header targets use the same flag, so that their headers stay usable.
set(OVIK_TEST_OPTIMIZE $<$<CONFIG:Debug>:-O0>)

# In a sanitised build the tests' own sources keep AddressSanitizer but leave
# out UndefinedBehaviorSanitizer's checks: those checks guard the libraries
# and programs under test, which keep them, while in the test sources (mostly
# GoogleTest's generated code, compiled once per program) they made up more
# than a third of the compile time of the whole suite.
set(OVIK_TEST_SANITIZE "")
if(OVIK_SANITIZE)
  set(OVIK_TEST_SANITIZE -fno-sanitize=undefined)
endif()

# ccache reuses the objects of a precompiled-header build only when told that
# the header's defines, time macros and (for clang's header, which it checks
# by time) the headers' times are no reason to miss.
function(ovik_pch_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "/usr/bin/env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>
      "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()

function(ovik_test_pch_target flavour)
  set(target ovik_test_pch_${flavour})
  if(TARGET ${target})
    return()
  endif()
  set(main ${CMAKE_BINARY_DIR}/test_pch/${flavour}.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  add_executable(${target} EXCLUDE_FROM_ALL ${main})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  set(headers ${OVIK_TEST_PCH_STD})
  if(flavour STREQUAL "qt")
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
    # The signal library's emit() would clash with Qt's "emit" keyword.
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
    list(APPEND headers ${OVIK_TEST_PCH_QT})
  endif()
  target_compile_definitions(${target} PRIVATE OVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE -fPIC ${OVIK_TEST_OPTIMIZE} ${OVIK_TEST_SANITIZE})
  target_precompile_headers(${target} PRIVATE ${headers})
  ovik_pch_launcher(${target})
endfunction()

# The compile settings every test source shares: GoogleTest, the source
# folder, -fPIC and the precompiled headers of its flavour (see above).
function(ovik_test_compile_settings target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  target_compile_definitions(${target} PRIVATE OVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE -fPIC ${OVIK_TEST_OPTIMIZE} ${OVIK_TEST_SANITIZE})
  # The Qt headers are worth their place in the precompiled set only for the
  # programs whose sources use Qt.
  ovik_sources_use_qt(qt ${ARG_SOURCES})
  set(flavour std)
  if(qt)
    set(flavour qt)
  endif()
  # The Qt header set includes the widget headers: a program that reuses it
  # needs their include path and defines even when it links only Qt's core or
  # GUI library.
  if(flavour STREQUAL "qt")
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  endif()
  # A tree without the tests compiles only the odd shared fixture that a
  # benchmark runs on; making the header set for it would take longer than
  # reading the headers as text in that one source.
  if(NOT OVIK_TESTS)
    return()
  endif()
  ovik_test_pch_target(${flavour})
  target_precompile_headers(${target} REUSE_FROM ovik_test_pch_${flavour})
  ovik_pch_launcher(${target})
endfunction()

# ovik_add_test_objects(<name> SOURCES ... [LIBS ...] [INCLUDES ...] [DEFINES ...])
#   Test fixtures that several test programs share, compiled once: the
#   programs link <name> (an object library, so that fixtures which register
#   themselves with GoogleTest are kept) beside their own sources.
function(ovik_add_test_objects name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  ovik_test_compile_settings(${name} SOURCES ${ARG_SOURCES})
  ovik_unity_tests(${name})
endfunction()

# ovik_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT <seconds per case>])
#   A GoogleTest program. CTest runs its test suites a group at a time, one
#   process per group of about OVIK_TEST_GROUP_SIZE cases (see
#   cmake/OvikTestGroups.cmake); with OVIK_TEST_EACH_CASE each case is a CTest
#   test of its own, one process each, for picking single cases with -R.
set(OVIK_TEST_GROUP_SIZE 25 CACHE STRING "Test cases per test process")
option(OVIK_TEST_EACH_CASE "Run every test case in a process of its own" OFF)
function(ovik_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY OVIK_HEADER_OWNERS ${name})
  # Linked at a fixed address: a sanitised program of this size would spend
  # much of each start applying its millions of relative relocations.
  # Everything it links is compiled position-independent, so no copy
  # relocation is needed either.
  target_link_options(${name} PRIVATE -no-pie)
  ovik_test_compile_settings(${name} SOURCES ${ARG_SOURCES})
  ovik_unity_tests(${name})
  if(OVIK_TEST_EACH_CASE)
    # The test environment travels as an "env" prefix of the command: the
    # discovery script would split an ENVIRONMENT list into separate
    # properties.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${OVIK_TEST_ENV}")
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    return()
  endif()
  # The groups are listed when CTest starts, from the program as built.
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake)
  set(script ${CMAKE_SOURCE_DIR}/cmake/OvikTestGroups.cmake)
  set(environment "")
  foreach(entry IN LISTS OVIK_TEST_ENV)
    string(APPEND environment " [==[${entry}]==]")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake CONTENT
"set(OVIK_GROUP_PROGRAM [==[$<TARGET_FILE:${name}>]==])
if(EXISTS \"\${OVIK_GROUP_PROGRAM}\")
  if(NOT EXISTS [==[${list}]==] OR \"\${OVIK_GROUP_PROGRAM}\" IS_NEWER_THAN [==[${list}]==]
     OR [==[${script}]==] IS_NEWER_THAN [==[${list}]==])
    set(OVIK_GROUP_NAME [==[${name}]==])
    set(OVIK_GROUP_LIST [==[${list}]==])
    set(OVIK_GROUP_SIZE ${OVIK_TEST_GROUP_SIZE})
    set(OVIK_GROUP_TIMEOUT ${ARG_TIMEOUT})
    set(OVIK_GROUP_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(OVIK_GROUP_ENV${environment})
    include([==[${script}]==])
    ovik_write_test_groups()
  endif()
  include([==[${list}]==])
else()
  add_test([==[${name}:not-built]==] [==[${name}:not-built]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
endfunction()

# ovik_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir> MAX_LEN <bytes> [OWN_PROGRAM])
#   With FUZZ=ON (clang) a libFuzzer program <name> that runs with
#   -max_len=<bytes> unless its command line gives another; in every build
#   also the test fuzz_corpus.<name>, which feeds each file of the checked-in
#   corpus to the same entry point. MAX_LEN is what the target's input needs:
#   whole frames, packages or pictures of the sizes that reach the paths under
#   test, and more than a cap the code enforces.
#   The corpus runs of all targets share one program, fuzz_corpus (made by
#   ovik_add_fuzz_corpus_program() once every target is declared), so that the
#   build links one sanitised program instead of one per target: the sources
#   of each target are compiled into the object library <name>_corpus with
#   their entry point renamed. A target whose sources stand in for a class of
#   the library it feeds (a fake connection) would change that class for the
#   others, and says OWN_PROGRAM: its corpus runner is the program
#   <name>_corpus.
function(ovik_add_fuzzer name)
  cmake_parse_arguments(ARG "OWN_PROGRAM" "CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    message(FATAL_ERROR "ovik_add_fuzzer(${name}): MAX_LEN is required")
  endif()
  # The corpus runner needs no instrumented copy of the file-transfer
  # engine: it links the engine's objects, already built for the library.
  set(corpus_sources ${ARG_SOURCES})
  set(corpus_objects)
  if(OVIK_FERRIN_SOURCES AND TARGET ovik_ferrin_objects)
    list(LENGTH corpus_sources before)
    list(REMOVE_ITEM corpus_sources ${OVIK_FERRIN_SOURCES})
    list(LENGTH corpus_sources after)
    if(NOT before EQUAL after)
      list(APPEND corpus_objects ovik_ferrin_objects)
    endif()
  endif()
  if(ARG_OWN_PROGRAM)
    # The program's entry point needs nothing of the target: compiled once
    # for every such program.
    if(NOT TARGET ovik_fuzz_corpus_main)
      add_library(ovik_fuzz_corpus_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/corpus_main.cpp)
    endif()
    add_executable(${name}_corpus ${corpus_sources})
    target_link_libraries(${name}_corpus PRIVATE ovik_fuzz_corpus_main ${corpus_objects} ${ARG_LIBS})
    add_test(NAME fuzz_corpus.${name} COMMAND ${name}_corpus ${ARG_CORPUS})
  else()
    string(MAKE_C_IDENTIFIER "ovik_fuzz_entry_${name}" entry)
    add_library(${name}_corpus OBJECT ${corpus_sources})
    target_compile_definitions(${name}_corpus PRIVATE LLVMFuzzerTestOneInput=${entry})
    target_link_libraries(${name}_corpus PRIVATE ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY OVIK_CORPUS_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY OVIK_CORPUS_OBJECTS ${name}_corpus ${corpus_objects})
    add_test(NAME fuzz_corpus.${name} COMMAND fuzz_corpus ${name} ${ARG_CORPUS})
  endif()
  set_tests_properties(fuzz_corpus.${name} PROPERTIES ENVIRONMENT "${OVIK_TEST_ENV}" TIMEOUT 300)
  if(FUZZ)
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_options.cpp)
    target_compile_definitions(${name} PRIVATE OVIK_FUZZ_MAX_LEN=${ARG_MAX_LEN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

# ovik_add_fuzz_corpus_program()
#   The program fuzz_corpus that runs the corpus of every fuzz target declared
#   without OWN_PROGRAM: `fuzz_corpus <target> <corpus-folder>...`.
function(ovik_add_fuzz_corpus_program)
  get_property(targets GLOBAL PROPERTY OVIK_CORPUS_TARGETS)
  get_property(objects GLOBAL PROPERTY OVIK_CORPUS_OBJECTS)
  if(NOT targets)
    return()
  endif()
  list(REMOVE_DUPLICATES objects)
  set(OVIK_CORPUS_DECLARATIONS "")
  set(OVIK_CORPUS_TABLE "")
  foreach(name IN LISTS targets)
    string(MAKE_C_IDENTIFIER "ovik_fuzz_entry_${name}" entry)
    string(APPEND OVIK_CORPUS_DECLARATIONS "int ${entry}(const uint8_t* data, size_t size);\n")
    string(APPEND OVIK_CORPUS_TABLE "    {\"${name}\", &${entry}},\n")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/fuzz/corpus_table_main.cpp.in ${CMAKE_BINARY_DIR}/fuzz/corpus_table_main.cpp @ONLY)
  add_executable(fuzz_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_table_main.cpp)
  target_include_directories(fuzz_corpus PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_corpus PRIVATE ${objects})
endfunction()

# ovik_add_bench(<name> SOURCES ... [LIBS ...])
#   A Google Benchmark program; scripts/bench runs every one of them.
function(ovik_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(benchmarks ${name})
endfunction()

# Program pictures ("res/<id>.png" beside the programs) drawn at build time by
# one of the picture scripts over the skin script's canvas (SCRIPT, given the
# folder), as a target of its own (NAME) that the library FOR waits for.
function(ovik_draw_pictures name)
  cmake_parse_arguments(ARG "" "SCRIPT;FOR;COMMENT" "PICTURES" ${ARGN})
  set(dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/res)
  list(TRANSFORM ARG_PICTURES PREPEND ${dir}/ OUTPUT_VARIABLE outputs)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND /usr/bin/python3 -B ${ARG_SCRIPT} ${dir}
    DEPENDS ${ARG_SCRIPT} ${CMAKE_SOURCE_DIR}/client/UI/skin/make_skin.py
    COMMENT "${ARG_COMMENT}")
  add_custom_target(${name} ALL DEPENDS ${outputs})
  add_dependencies(${ARG_FOR} ${name})
endfunction()
