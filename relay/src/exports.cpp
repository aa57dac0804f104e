// libBrisel.so is the relay library linked whole; its exports live in relay.cpp.
