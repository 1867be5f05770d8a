#pragma once
// Reports as tracking controllers send them: a main record with position and
// navigation state, and its companion with inputs, outputs, counters, levels,
// an occasional RFID card and the extra status text. Deterministic per seed.
#include "loader/core/ReportRecord.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

class RealisticReports {
public:
    explicit RealisticReports(uint32_t seed);
    // One report of the object at the OLE date: main record first.
    std::pair<ReportRecord, ReportRecord> NextPair(int32_t objectId, double date);

private:
    struct Track {
        double X, Y, Course;
        uint32_t Counter, WorkTime, Resets;
    };
    Track& TrackOf(int32_t objectId);
    int Pick(int below);
    double Uniform(double from, double to);

    std::mt19937 random;
    std::map<int32_t, Track> tracks;
};

struct ReportFilesPlan {
    std::string Folder;
    int Objects = 1;            // numbered 1 to Objects
    int ReportsPerObject = 1;
    int Files = 1;              // the reports of every object spread over the files in time order
    uint32_t Seed = 1;
    double StartDate = 45658.0;  // 2025-01-01 00:00 as an OLE date
    int IntervalSeconds = 30;   // between two reports of one object
};

// Writes the files (report_0001.dat, ...) into the existing folder; each file
// holds a run of every object's reports, object by object, and its last record
// carries the last-record bit; a file that would hold no report is left
// out. Returns their paths; throws std::runtime_error
// when a file cannot be written.
std::vector<std::string> WriteReportFiles(const ReportFilesPlan& plan);
