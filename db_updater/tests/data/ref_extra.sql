-- What the reference database has beyond db/checkout.sql: the objects a
-- newer checkout needs and an older database lacks.

-- A new table: keys without names, a BOOLEAN, a text blob, a WIN1252 column
-- with its own collation, a default and NOT NULL.
CREATE TABLE FIDELIDADE (
  ID                             INTEGER NOT NULL,
  CLIENTEID                      INTEGER,
  CODIGO                         VARCHAR(20) NOT NULL,
  ATIVO                          BOOLEAN DEFAULT TRUE,
  OBSERVACAO                     BLOB SUB_TYPE 1,
  NOME                           VARCHAR(60) CHARACTER SET WIN1252 COLLATE PXW_INTL,
  PONTOS                         NUMERIC(15, 2) DEFAULT 0 NOT NULL,
  PRIMARY KEY (ID),
  UNIQUE (CODIGO)
);

-- Two new columns of an existing table.
ALTER TABLE CLIENTE ADD EMAILNFE VARCHAR(200);
ALTER TABLE CLIENTE ADD BLOQUEADO BOOLEAN;

COMMIT;

-- A foreign key without a name between existing tables.
ALTER TABLE MOVIMENTOITEM ADD FOREIGN KEY (MOVIMENTOID) REFERENCES MOVIMENTO (ID) ON DELETE CASCADE;

-- A unique, a descending and an expression index; and one whose columns
-- differ from the older database's index of the same name.
CREATE UNIQUE INDEX USUARIO_IDX2 ON USUARIO (NOME);
CREATE DESCENDING INDEX FIDELIDADE_IDX1 ON FIDELIDADE (PONTOS);
CREATE INDEX CLIENTE_IDX2 ON CLIENTE COMPUTED BY (UPPER(NOME));
CREATE INDEX PRODUTO_IDX3 ON PRODUTO (NCM, CEST);

CREATE GENERATOR GEN_FIDELIDADE_ID;

CREATE VIEW VW_VENDAS_ABERTAS (ID, NUMERO, VALORLIQUIDO) AS
  SELECT ID, NUMERO, VALORLIQUIDO FROM MOVIMENTO WHERE STATUS = 'I';

COMMIT;

SET TERM ^ ;

-- A cancelled sale takes its invoice rows along.
CREATE TRIGGER MOVIMENTO_AU FOR MOVIMENTO
ACTIVE AFTER UPDATE POSITION 5
AS
BEGIN
  IF (NEW.STATUS = 'C' AND OLD.STATUS IS DISTINCT FROM 'C') THEN
    UPDATE NFE SET STATUSNFE = 9 WHERE MOVIMENTOID = NEW.ID;
END^

SET TERM ; ^

COMMIT;
