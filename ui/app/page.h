#pragma once
// The pages of the window's form panel: the values of AppWindow's `page`
// property, shared by the QML (Page.Login) and the shell (Page::Login).

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace kestrin {
namespace Page {
Q_NAMESPACE
QML_ELEMENT

enum Value : int {
    Sync = 0,
    Login = 1,
    Settings = 2,
};
Q_ENUM_NS(Value)

}  // namespace Page
}  // namespace kestrin
