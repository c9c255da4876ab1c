// pdf_html_renderer: lays out one HTML file with Chromium's engine (Qt WebEngine) and prints it to
// PDF on A4 pages. A process of its own because QWebEnginePage must live on the thread that runs
// the Qt event loop, which a library called from any thread (or from the window's worker) cannot
// promise. Usage:
//   pdf_html_renderer SOURCE.html BASE_FILE OUTPUT.pdf FONT_FILE FAMILY
// SOURCE is read as UTF-8; relative links resolve against BASE_FILE. FONT_FILE (may be empty) is
// registered first; FAMILY (may be empty: a Simplified Chinese system face is taken) becomes the
// default face. The last line printed is "errors: N", N the resources that failed to load.
#include <unistd.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QFileInfo>
#include <QMutex>
#include <cstdio>

namespace {

// Resources that failed to load, each counted once. Chromium reports network failures on the
// console; local files it does not report, so those are checked when they are requested (on
// Chromium's IO thread, hence the lock).
class Failures {
 public:
  void add(const QString& what) {
    QMutexLocker lock(&mutex_);
    failed_.insert(what);
  }
  qsizetype count() {
    QMutexLocker lock(&mutex_);
    return failed_.size();
  }

 private:
  QMutex mutex_;
  QSet<QString> failed_;
};

class MissingFiles : public QWebEngineUrlRequestInterceptor {
 public:
  explicit MissingFiles(Failures& failures) : failures_(failures) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame || !url.isLocalFile()) return;
    if (!QFileInfo::exists(url.toLocalFile())) failures_.add(url.toString());
  }

 private:
  Failures& failures_;
};

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, Failures& failures) : QWebEnginePage(profile), failures_(failures) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                const QString& source) override {
    if (level == ErrorMessageLevel && message.startsWith(QLatin1String("Failed to load resource"))) {
      failures_.add(source.isEmpty() ? message : source);
    }
  }

 private:
  Failures& failures_;
};

QString chinese_family() {
  const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  for (const QString& f : families) {
    if (f.contains(QLatin1String("CJK SC")) || f.contains(QLatin1String("Sans SC"))) return f;
  }
  return families.isEmpty() ? QString() : families.first();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: pdf_html_renderer SOURCE.html BASE_FILE OUTPUT.pdf FONT_FILE FAMILY\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QByteArray flags = "--disable-gpu --disable-background-networking --disable-component-update --no-first-run";
  if (geteuid() == 0) {
    // Chromium refuses to run as root inside its sandbox.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    flags += " --no-sandbox";
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  // Qt's and Chromium's start-up chatter would bury the one line that matters.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QGuiApplication app(argc, argv);

  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString base = QString::fromLocal8Bit(argv[2]);
  const QString output = QString::fromLocal8Bit(argv[3]);
  const QString font_file = QString::fromLocal8Bit(argv[4]);
  QString family = QString::fromUtf8(argv[5]);

  if (!font_file.isEmpty() && QFontDatabase::addApplicationFont(font_file) < 0) {
    std::printf("cannot register the font %s\n", argv[4]);
  }
  if (family.isEmpty()) family = chinese_family();

  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const QString html = QString::fromUtf8(in.readAll());

  QWebEngineProfile profile;  // off the record: nothing is stored between runs
  Failures failures;
  MissingFiles interceptor(failures);
  profile.setUrlRequestInterceptor(&interceptor);
  Page page(&profile, failures);
  auto* settings = page.settings();
  if (!family.isEmpty()) {
    for (auto which : {QWebEngineSettings::StandardFont, QWebEngineSettings::SansSerifFont,
                       QWebEngineSettings::SerifFont}) {
      settings->setFontFamily(which, family);
    }
  }
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);

  int exit_code = 0;
  bool load_failed = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) {
    if (!ok) load_failed = true;
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                       QPageLayout::Millimeter);
    page.printToPdf(output, layout);
  });
  QObject::connect(&page, &QWebEnginePage::pdfPrintingFinished, [&](const QString&, bool ok) {
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      exit_code = 1;
    }
    std::printf("errors: %lld\n", static_cast<long long>(failures.count() + (load_failed ? 1 : 0)));
    std::fflush(stdout);
    app.exit(exit_code);
  });
  QTimer::singleShot(180000, &app, [&] {
    std::fprintf(stderr, "rendering %s took too long\n", argv[1]);
    app.exit(3);
  });

  // setHtml is limited to 2 MB; larger sources are loaded from their file (relative links then
  // resolve against that file's folder).
  if (html.toUtf8().size() < 1900 * 1024) {
    page.setHtml(html, QUrl::fromLocalFile(base));
  } else {
    page.load(QUrl::fromLocalFile(source));
  }
  return app.exec();
}
