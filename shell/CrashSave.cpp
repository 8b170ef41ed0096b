/*
 * Holds one replaceable save action for the process and turns an exception into box text.
 * HandleUncaughtException takes the action out, runs it, then has ExceptionText rethrow the error
 * and sort it by type. Standard exceptions other than bad_alloc reach the last handler, so their
 * what() text is not shown.
 */
#include "shell/CrashSave.h"

#include <new>
#include <string>

#include "integration/TextIds.h"
#include "integration/Texts.h"

namespace {

std::function<void()>& Saver() {
    static std::function<void()> saver;
    return saver;
}

}  // namespace

void SetCrashSaver(std::function<void()> saver) {
    Saver() = std::move(saver);
}

UString HandleUncaughtException(std::exception_ptr error) {
    // Taken out first: a saver that throws again is not run twice.
    std::function<void()> saver = std::move(Saver());
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    Saver() = nullptr;
    if (saver) {
        try {
            saver();
        } catch (...) {
        }
    }
    return ExceptionText(error);
}

UString ExceptionText(std::exception_ptr error) {
    try {
        // `error` must hold an exception; rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return Texts().Text(TextId::NoMemory);
    } catch (const UString& text) {
        return text;
    } catch (const std::u16string_view& text) {
        return UString(text);
    } catch (const char16_t* text) {
        return text ? UString(text) : UString();
    } catch (const std::string& text) {
        return Utf8ToU(text);
    } catch (const char* text) {
        return text ? Utf8ToU(text) : UString();
    } catch (int n) {
        return u"Error: " + UFromI64(n);
    } catch (long n) {
        return u"Error: " + UFromI64(n);
    } catch (unsigned n) {
        return u"Error: " + UFromU64(n);
    } catch (...) {
    }
    return u"Unknown error";
}
