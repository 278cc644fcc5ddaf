/*
 * Returns 5, the length of a QString made from "plain".
 */
#include <QString>

int plainLength() {
    return static_cast<int>(QString("plain").size());
}
