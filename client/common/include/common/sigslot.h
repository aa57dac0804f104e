// Typed signals and slots: a signal calls the connected member functions of
// its receivers, synchronously and in connection order, and either side may
// die first because each destructor cuts the links. On top sits a registry of
// named signals through which objects reach receivers they do not know.
//
// One thread at a time per signal and its receivers (the single_threaded
// policy locks nothing); a receiver that must be reached from another thread
// only posts work to its own thread from its slot.
#pragma once

#include "platform/text.h"

#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace sigslot {

// The threading policy: marks where a multi-threaded policy would lock.
class single_threaded {
public:
    virtual ~single_threaded() = default;
    virtual void lock() {}
    virtual void unlock() {}
};

class has_slots;

// What every signal offers its receivers.
class _signal_base : public single_threaded {
public:
    // A dying receiver: drop every connection to it without touching it.
    virtual void forget_target(has_slots* receiver) = 0;
    // Duplicate every connection to `oldReceiver` for `newReceiver`.
    virtual void copy_target(const has_slots* oldReceiver, has_slots* newReceiver) = 0;
};

// The receiver side. Every class whose member functions are connected to a
// signal derives from it. It counts its connections per signal, so that
// dropping one of two connections to the same signal still leaves the other
// cut when the receiver dies.
class has_slots : public single_threaded {
public:
    has_slots() = default;
    // The copy is connected wherever the original is.
    has_slots(const has_slots& other)
    {
        for (const auto& [sender, count] : other.m_senders)
            sender->copy_target(&other, this);
    }
    has_slots& operator=(const has_slots&) = delete;
    ~has_slots() override { disconnect_all(); }

    void add_sender(_signal_base* sender)
    {
        lock();
        ++m_senders[sender];
        unlock();
    }
    // One connection to `sender` fewer; the sender is forgotten with its last.
    void remove_sender(_signal_base* sender)
    {
        lock();
        auto it = m_senders.find(sender);
        if (it != m_senders.end() && --it->second <= 0)
            m_senders.erase(it);
        unlock();
    }
    // Every sender forgets every connection to this receiver.
    void disconnect_all()
    {
        lock();
        auto senders = std::move(m_senders);
        m_senders.clear();
        for (const auto& [sender, count] : senders)
            sender->forget_target(this);
        unlock();
    }

private:
    std::map<_signal_base*, int> m_senders; // ordered by pointer value
};

// One connection: a receiver and the member function to call on it.
// One connection and one signal template serve every argument count, in
// place of a class per count (signal1 to signal3 below are its aliases).
template <class... Args>
class _connection_base_n {
public:
    virtual ~_connection_base_n() = default;
    virtual has_slots* target() const = 0;
    virtual void emit(Args... args) = 0;
    virtual _connection_base_n* clone() const = 0;
    virtual _connection_base_n* retarget(has_slots* receiver) const = 0;
};

template <class Dest, class... Args>
class _connection_n : public _connection_base_n<Args...> {
public:
    using member_function = void (Dest::*)(Args...);

    _connection_n(Dest* object, member_function function) : m_target(object), m_function(function) {}

    has_slots* target() const override { return m_target; }
    // The receiver is kept as its has_slots part and turned back into a Dest
    // only when called: a copied receiver is retargeted while it is still
    // being constructed, before it is a complete Dest.
    void emit(Args... args) override { (static_cast<Dest*>(m_target)->*m_function)(args...); }
    _connection_n* clone() const override { return new _connection_n(*this); }
    _connection_n* retarget(has_slots* receiver) const override
    {
        return new _connection_n(retargeted{}, receiver, m_function);
    }

private:
    struct retargeted {};
    _connection_n(retargeted, has_slots* receiver, member_function function) : m_target(receiver), m_function(function)
    {
    }

    has_slots* m_target;
    member_function m_function;
};

// The connection list of a signal with the argument types Args.
//
// Emitting walks the list as it stood when the emit began. A connection
// removed during an emit (by its own slot, by another slot disconnecting or
// destroying a receiver) is only marked dead and is skipped; dead entries
// are erased once the outermost emit returns. Connections made during an
// emit are first called by the next emit.
template <class... Args>
class _signal_base_n : public _signal_base {
public:
    _signal_base_n() = default;
    _signal_base_n(const _signal_base_n& other) : _signal_base() { copy_from(other); }
    _signal_base_n& operator=(const _signal_base_n& other)
    {
        if (this != &other) {
            disconnect_all();
            copy_from(other);
        }
        return *this;
    }
    ~_signal_base_n() override
    {
        disconnect_all();
        // Tell emits still on the stack (a slot destroyed this signal) to stop.
        for (emit_frame* frame = m_frames; frame; frame = frame->outer)
            frame->destroyed = true;
    }

    // True when at least one receiver is connected.
    bool connected() const
    {
        for (const auto& entry : m_connections) {
            if (entry.live)
                return true;
        }
        return false;
    }

    // Removes the first connection to `receiver`.
    void disconnect(has_slots* receiver)
    {
        lock();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->live && it->connection->target() == receiver) {
                remove(it);
                receiver->remove_sender(this);
                break;
            }
        }
        unlock();
    }

    void disconnect_all()
    {
        lock();
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            auto next = std::next(it);
            if (it->live) {
                it->connection->target()->remove_sender(this);
                remove(it);
            }
            it = next;
        }
        unlock();
    }

    void forget_target(has_slots* receiver) override
    {
        lock();
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            auto next = std::next(it);
            if (it->live && it->connection->target() == receiver)
                remove(it);
            it = next;
        }
        unlock();
    }

    void copy_target(const has_slots* oldReceiver, has_slots* newReceiver) override
    {
        lock();
        if (!m_connections.empty()) {
            // Only the connections that were there before this call.
            const auto last = std::prev(m_connections.end());
            for (auto it = m_connections.begin();; ++it) {
                if (it->live && it->connection->target() == oldReceiver)
                    append(connection_ptr(it->connection->retarget(newReceiver)), newReceiver);
                if (it == last)
                    break;
            }
        }
        unlock();
    }

protected:
    using connection_ptr = std::unique_ptr<_connection_base_n<Args...>>;

    // The connection is made before anything is linked, so a failure to
    // allocate leaves the signal and the receiver as they were.
    void append(connection_ptr connection, has_slots* receiver)
    {
        m_connections.push_back(entry{std::move(connection), true});
        try {
            receiver->add_sender(this);
        } catch (...) {
            m_connections.pop_back();
            throw;
        }
    }

    void emit_all(Args... args)
    {
        lock();
        if (m_connections.empty()) {
            unlock();
            return;
        }
        emit_frame frame{m_frames, false};
        m_frames = &frame;
        ++m_emitting;
        struct Guard {
            _signal_base_n* signal;
            emit_frame& frame;
            ~Guard()
            {
                if (frame.destroyed)
                    return; // the signal is gone; touch nothing
                signal->m_frames = frame.outer;
                if (--signal->m_emitting == 0)
                    signal->prune();
                signal->unlock();
            }
        } guard{this, frame};
        const auto last = std::prev(m_connections.end());
        for (auto it = m_connections.begin();; ++it) {
            const bool atLast = it == last;
            if (it->live) {
                it->connection->emit(args...);
                if (frame.destroyed)
                    return;
            }
            if (atLast)
                break;
        }
    }

private:
    struct entry {
        connection_ptr connection;
        bool live;
    };
    struct emit_frame {
        emit_frame* outer;
        bool destroyed;
    };

    void copy_from(const _signal_base_n& other)
    {
        lock();
        for (const auto& e : other.m_connections) {
            if (e.live)
                append(connection_ptr(e.connection->clone()), e.connection->target());
        }
        unlock();
    }

    void remove(typename std::list<entry>::iterator it)
    {
        if (m_emitting > 0)
            it->live = false;
        else
            m_connections.erase(it);
    }

    void prune()
    {
        m_connections.remove_if([](const entry& e) { return !e.live; });
    }

    std::list<entry> m_connections; // in connection order, duplicates allowed
    emit_frame* m_frames = nullptr; // emits of this signal now on the stack
    int m_emitting = 0;
};

template <class... Args>
class signal_n : public _signal_base_n<Args...> {
public:
    // Appends a connection; connecting the same receiver twice makes one emit
    // call it twice.
    template <class Dest>
    void connect(Dest* receiver, void (Dest::*function)(Args...))
    {
        using connection = _connection_n<Dest, Args...>;
        auto made = typename _signal_base_n<Args...>::connection_ptr(new connection(receiver, function));
        this->lock();
        try {
            this->append(std::move(made), receiver);
        } catch (...) {
            this->unlock();
            throw;
        }
        this->unlock();
    }

    // Calls every connection with the arguments, in connection order.
    void emit(Args... args) { this->emit_all(args...); }
};

using _signal_base0 = _signal_base_n<>;
template <class A1>
using _signal_base1 = _signal_base_n<A1>;
template <class A1, class A2>
using _signal_base2 = _signal_base_n<A1, A2>;
template <class A1, class A2, class A3>
using _signal_base3 = _signal_base_n<A1, A2, A3>;

using _connection_base0 = _connection_base_n<>;
template <class A1>
using _connection_base1 = _connection_base_n<A1>;
template <class A1, class A2>
using _connection_base2 = _connection_base_n<A1, A2>;
template <class A1, class A2, class A3>
using _connection_base3 = _connection_base_n<A1, A2, A3>;

using signal0 = signal_n<>;
template <class A1>
using signal1 = signal_n<A1>;
template <class A1, class A2>
using signal2 = signal_n<A1, A2>;
template <class A1, class A2, class A3>
using signal3 = signal_n<A1, A2, A3>;

// ---- Named signals ------------------------------------------------------------
//
// The two arguments travel on as a window message's two parameters, one of
// which may carry a pointer, so they are pointer-sized.
using NamedSignal = signal2<std::uintptr_t, std::intptr_t>;
// Ordered by the names' UTF-16 code units; each name once.
using NamedSignalMap = std::map<std::wstring, NamedSignal, platform::Utf16Less>;

// The process's map, made empty on first use and never destroyed.
NamedSignalMap& GetNamedSignalMap();
// 0 when the name was added with a new, unconnected signal; 1 when it exists
// (its signal and connections stay as they are).
int AddNamedSignal(NamedSignalMap& map, const std::wstring& name);
// The signal registered under exactly `name` (case-sensitive) with found set
// to true; null with found false when there is none.
// Names match exactly: "signal_show_headui" does not find "SIGNAL_SHOW_HEADUI".
NamedSignal* FindNamedSignal(NamedSignalMap& map, const std::wstring& name, bool& found);

} // namespace sigslot
