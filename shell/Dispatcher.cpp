/*
 * Finds the handler for a command number among the single entries first, then among the ranges, so
 * a single registration overrides a range covering the same number.
 */
#include "shell/Dispatcher.h"

void Dispatcher::Add(int id, Handler handler, Enabler enabler) {
    m_single[id] = Entry{id, std::move(handler), std::move(enabler)};
}

void Dispatcher::AddRange(int first, int last, Handler handler, Enabler enabler) {
    m_ranges[first] = Entry{last, std::move(handler), std::move(enabler)};
}

const Dispatcher::Entry* Dispatcher::Find(int id) const {
    if (auto it = m_single.find(id); it != m_single.end())
        return &it->second;
    // The last range starting at or before id is the only candidate: with 10..20 and 30..40, id 25
    // is tested against 10..20 and finds nothing.
    auto it = m_ranges.upper_bound(id);
    if (it == m_ranges.begin())
        return nullptr;
    --it;
    return id <= it->second.last ? &it->second : nullptr;
}

bool Dispatcher::Run(int id) const {
    const Entry* e = Find(id);
    if (!e || !e->handler || (e->enabler && !e->enabler(id)))
        return false;
    e->handler(id);
    return true;
}

bool Dispatcher::Has(int id) const {
    const Entry* e = Find(id);
    return e && e->handler;
}

bool Dispatcher::IsEnabled(int id) const {
    const Entry* e = Find(id);
    return e && e->handler && (!e->enabler || e->enabler(id));
}
