#include "shell/views/FmApplication.h"

#include <QMessageBox>
#include <new>
#include <string>

#include "panel/views/QtText.h"

FmApplication::FmApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool FmApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowError(ExceptionText(std::current_exception()));
        exit(1);
    }
    return false;
}

UString FmApplication::ExceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return TextOr(3000, u"The system cannot allocate the required amount of memory");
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

void FmApplication::ShowError(const UString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmora"), Q(text), QMessageBox::Ok);
    box.exec();
}
