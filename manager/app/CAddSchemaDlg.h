#pragma once
// Adds a schema with its owner and the roles that may create objects in it
// and use it, or changes those roles of an existing one (through the user
// and group picker).
#include "manager/app/CGranteesDlg.h"

class CAddSchemaDlg : public CGranteesDlg {
public:
    enum { IDD = 137 };
    enum {
        IDC_NAME = 1006,
        IDC_OWNER = 1012,
        IDC_CREATE = 1019,
        IDC_CREATE_PICK = 1020,
        IDC_USAGE = 1021,
        IDC_USAGE_PICK = 1022,
    };

    CAddSchemaDlg(int mode, PGREDBManager* manager);

    void SetSchema(const DBSchema& schema) { Schema = schema; }
    DBSchema GetSchema() const { return Schema; }

protected:
    bool OnInitDialog() override;
    RecordFields Fields() override;
    DBList<std::string> NotOffered(int field) const override;

private:
    DBSchema Schema;
};
