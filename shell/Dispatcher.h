#pragma once
// Routes numbered commands to their handlers. Used on the window thread only; the
// handlers are owned by the dispatcher and must not outlive what they capture.
#include <functional>
#include <map>

/// A table from command number (and number ranges) to handlers.
class Dispatcher final {
  public:
    using Handler = std::function<void(int id)>;
    /// Tells whether the command can run now (for enabling menu items); may be empty.
    using Enabler = std::function<bool(int id)>;

    /// Registers one command. A later registration of the same id replaces the earlier.
    void Add(int id, Handler handler, Enabler enabler = {});
    /// Registers every id of first..last (both included).
    void AddRange(int first, int last, Handler handler, Enabler enabler = {});

    /// Runs the command; false when no handler is registered or it is disabled now.
    [[nodiscard]] bool Run(int id) const;
    /// A handler exists for the id (its feature is built).
    bool Has(int id) const;
    /// A handler exists and its enabler (when any) allows it now.
    bool IsEnabled(int id) const;

  private:
    struct Entry {
        int last;
        Handler handler;
        Enabler enabler;
    };
    const Entry* Find(int id) const;

    std::map<int, Entry> m_single;
    std::map<int, Entry> m_ranges;  // keyed by first id
};
