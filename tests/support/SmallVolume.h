#pragma once

#include <QString>

namespace wf::test {

// The small file system of scripts/with-small-volume, which a test fills to
// the last byte and frees again: a real "no space left on device".
class SmallVolume {
public:
    SmallVolume();
    // Frees what fill() took.
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    // $WF_TEST_SMALL_VOLUME, or empty outside the wrapper.
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }

    // Writes a filler file until the volume refuses a single byte more;
    // false when the volume could not be filled.
    bool fill();
    // Removes the filler: the space is back.
    void makeRoom();

private:
    QString path_;
    QString filler_;
};

} // namespace wf::test
