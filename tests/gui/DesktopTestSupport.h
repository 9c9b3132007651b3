// Helpers of the desktop-side tests: tagged audio made with ffmpeg, and waiting on Qt's loop.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include <QProcess>
#include <QStringList>
#include <QTest>

#include "GuiTestSupport.h"

// Readable failures for Qt's strings (found by argument-dependent lookup).
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mirelune::test {

// A WAV file (of a format every build plays, tags in its INFO list) of `seconds` of tone with the
// given title and artist tags (none when empty).
inline std::filesystem::path MakeTaggedAudio(const std::filesystem::path& dir,
                                             const std::string& name, int seconds,
                                             const std::string& title, const std::string& artist) {
  const std::filesystem::path out = dir / name;
  QStringList args{
      QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
      QStringLiteral("error"),    QStringLiteral("-y"),
      QStringLiteral("-f"),       QStringLiteral("lavfi"),
      QStringLiteral("-i"),       QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
  if (!title.empty())
    args << QStringLiteral("-metadata")
         << QStringLiteral("title=%1").arg(QString::fromStdString(title));
  if (!artist.empty())
    args << QStringLiteral("-metadata")
         << QStringLiteral("artist=%1").arg(QString::fromStdString(artist));
  args << QString::fromStdString(out.string());
  if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0) return {};
  return out;
}

// Runs Qt's loop until `done` holds or the test's wait is over.
template <class Pred>
bool WaitOnLoop(Pred done) {
  return QTest::qWaitFor(done, kGuiWaitMs);
}

}  // namespace mirelune::test
