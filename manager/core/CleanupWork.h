#pragma once
// The roads of the clean-up and the optimisation workers: the question, the
// statements one by one on the main window's manager, and the texts for their
// progress dialog. They run on a worker thread while the GUI thread waits in
// that dialog and leaves the manager alone; the question is a message box,
// which any thread may show.
#include "manager/core/COptimyzeParams.h"
#include "platform/OleDateTime.h"

#include <string>

class PGREDBManager;

inline constexpr char CleanupStartText[] = "Очистка БД.";
inline constexpr char CleanupQuestion[] =
    "Вы уверены, что хотите безвозратно удалить отчеты для всех объектов произошедшии после %s.";
inline constexpr char CleanupAbortedText[] = "Очистка прервана.";
inline constexpr char OptimyzeStartText[] = "Отпимизации БД.";
inline constexpr char OptimyzeQuestion[] =
    "Вы уверены, что хотите безвозратно удалить отчеты для всех объектов произошедшии до %s.";
inline constexpr char OptimyzeAbortedText[] = "Оптимизация прервана.";
inline constexpr char DeletingReportsText[] = "Удаление отчетов для объекта: %04i...";
inline constexpr char VacuumRunningText[] = "Отпимизации БД...";
inline constexpr char DeleteFailedText[] = "Ошибка во время выполнения удаления отчетов.";
inline constexpr char VacuumFailedText[] = "Ошибка во время выполнения отпимизации БД.";
inline constexpr char AllDoneText[] = "Все запросы выполены успешно.";
inline constexpr char CatalogueNotLoadedText[] =
    "Ошибка: список объектов базы данных не загружен, отчеты не удалялись.";
inline constexpr char VacuumSkippedText[] =
    "Оптимизация выполнена, кроме таблиц, которые используют объекты другой роли (их код сработал бы с правами "
    "суперпользователя): %s.";

// What a worker reaches of its progress dialog; each call returns once the
// dialog has shown it.
class CleanupProgress {
public:
    virtual ~CleanupProgress() = default;
    virtual void SetStatus(const std::string& text) = 0;
    // The worker's last act: the end text, and OK becomes usable.
    virtual void End(const std::string& text) = 0;
};

// Deletes every object's reports recorded after date, once the user agreed.
// Over a catalogue that did not load (PGREDBManager::Loaded) neither road
// deletes or asks anything: where it would delete, it ends at once with
// CatalogueNotLoadedText (a compaction alone needs no list and still runs).
void RunCleanup(PGREDBManager& manager, const OleDateTime& date, CleanupProgress& progress);
// Deletes the reports older than the date when asked to and the user agreed,
// then compacts the database when asked to. A superuser's compaction
// rebuilds the indexes of a superuser's table as superuser: a table that
// uses another role's code (UsesOthersCodeSql) is left out, named in the
// log and the end text, and the rest are compacted one by one.
void RunOptimyze(PGREDBManager& manager, const COptimyzeParams& params, CleanupProgress& progress);
