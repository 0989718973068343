/*
 * Runs a paste on a worker thread while the GUI thread polls it. The worker calls pcfiles::paste
 * with two callbacks: ask hops to the GUI thread and blocks for the answer, and progress writes
 * into a mutex-guarded Progress and returns false once Cancel was pressed. Meanwhile the GUI loop
 * shows the progress window after delayMs. It then copies the shared progress into the window
 * every 40 ms, or sooner when the thread ends, and pumps user input only once the window is up.
 */
#include "pcside/pc_transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/gui_job_ui.h"

namespace qbox::gui {

namespace {

// Below 1024 bytes the count is shown in bytes, otherwise in whole kilobytes in the locale's
// format; for example, 3072 bytes gives "3 KB".
QString sizeText(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    return QLocale().toString(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
}

// How far the worker has come, handed to the GUI thread.
struct Progress {
    // Guards all three fields, which the worker writes and the GUI thread reads, so each read sees
    // one consistent step.
    std::mutex lock;
    QString name;
    qint64 done = 0;
    qint64 total = 0;
};

}  // namespace

pcfiles::PasteResult runTransfer(GuiJobUi* ui, const PcTransfer& t) {
    if (!ui) return pcfiles::paste(t.files, t.folder, t.ask, {}, t.texts);

    Progress shared;
    std::atomic<bool> cancel{false};
    // The worker's questions are answered on the GUI thread; `context` lives there.
    QObject context;
    // `context` is created on the GUI thread, so the blocking queued call runs t.ask there while
    // the worker waits. If the call is never delivered, the answer stays Stop.
    auto ask = [&](const QString& name) {
        pcfiles::Conflict answer = pcfiles::Conflict::Stop;
        QMetaObject::invokeMethod(&context, [&] { answer = t.ask(name); }, Qt::BlockingQueuedConnection);
        return answer;
    };
    auto progress = [&](const QString& name, qint64 done, qint64 total) {
        {
            const std::lock_guard hold(shared.lock);
            shared.name = name;
            shared.done = done;
            shared.total = total;
        }
        if (t.onStep) t.onStep(done);
        // The worker learns of Cancel only through this return value. `cancel` is atomic because
        // the GUI thread sets it.
        return !cancel.load();
    };
    pcfiles::PasteResult result;
    // The lambda captures locals by reference, so the thread must be joined before this function
    // returns.
    std::unique_ptr<QThread> worker(QThread::create([&] { result = pcfiles::paste(t.files, t.folder, ask, progress, t.texts); }));

    ProgressWindow& window = ui->progress();
    const QString into = QDir::toNativeSeparators(t.folder);
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    // Cleared before the start, so a Cancel left over from an earlier job is not taken for this
    // one.
    ui->JobCancelled = false;
    worker->start();
    for (;;) {
        // A paste that ends before delayMs never shows the window.
        if (!shown && clock.elapsed() >= t.delayMs) {
            Message title;
            title.plain = t.title.toStdString();
            window.setTitle(title);
            window.setDirectory(into.toStdString());
            window.setFileCount("");
            window.setTotalWriteByte("");
            window.setWriteByte("");
            window.setCurrent(0);
            window.setTotal(0);
            window.setCancelVisible(true);
            window.show();
            shown = true;
        }
        if (shown) {
            QString name;
            qint64 done = 0, total = 0;
            {
                const std::lock_guard hold(shared.lock);
                name = shared.name;
                done = shared.done;
                total = shared.total;
            }
            // For example, 512 of 2048 bytes gives 25, and both bars get the same percentage.
            const int percent = total > 0 ? int(done * 100 / total) : 0;
            window.setFileName(name.toStdString());
            window.setCurrent(percent);
            window.setTotal(percent);
            window.setTotalWriteByte(QStringLiteral("%1 / %2").arg(sizeText(done), sizeText(total)).toStdString());
            // Input reaches the windows only now: the progress window keeps the main window from it.
            ui->pump();
            if (ui->JobCancelled) cancel = true;
        }
        if (worker->isFinished()) break;
        QEventLoop wait;
        QTimer::singleShot(40, &wait, &QEventLoop::quit);
        QObject::connect(worker.get(), &QThread::finished, &wait, &QEventLoop::quit);
        // Checked again after the connect: a thread that finished before it would never fire the
        // quit, leaving only the 40 ms timer. User input is excluded so nothing can be clicked
        // before the window is up.
        if (!worker->isFinished()) wait.exec(QEventLoop::ExcludeUserInputEvents);
        if (worker->isFinished()) break;
    }
    // Joins the worker, so `result` is complete and the captured locals are no longer in use.
    worker->wait();
    if (shown) window.close();
    // Cleared again so this job's Cancel does not reach the next job.
    ui->JobCancelled = false;
    return result;
}

}  // namespace qbox::gui
