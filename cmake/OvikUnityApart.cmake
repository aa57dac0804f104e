# Sources that a unity build (OVIK_UNITY) compiles on their own, as pairs of
# the folder that makes the library and the source within it. The connection
# classes of the IMAP and MSN bridges stay in objects of their own: their fuzz
# targets link a stand-in in their place. Every other source joins its batch,
# so a file-local name (in an anonymous namespace, static, or a macro) must not
# repeat one that another source of its library, or a header read after it,
# declares; a helper two sources need lives once, in a header of the library.
set(OVIK_UNITY_APART
  bridges/imap imapFile/CImapTcp.cpp
  bridges/msn src/msn_tcp.cpp
)
ovik_unity_apart(${CMAKE_SOURCE_DIR} ${OVIK_UNITY_APART})
