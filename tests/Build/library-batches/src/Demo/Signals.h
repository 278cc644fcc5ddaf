/*
 * A QObject whose tick emits ticked; its Q_OBJECT macro needs moc's output to link.
 */
#pragma once
#include <QObject>

class Ticker : public QObject {
    Q_OBJECT
public:
    void tick() { emit ticked(); }
signals:
    void ticked();
};
